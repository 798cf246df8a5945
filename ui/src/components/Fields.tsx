import { ChevronRight, Search, TriangleAlert } from 'lucide-react';
import { Fragment, useId, type ComponentProps, type ReactNode } from 'react';
import { cn } from '../lib/cn';
import { describeFailure } from '../lib/failureText';
import { useKnownServers } from '../lib/knownServers';

// The text boxes' looks: "option" for the game option forms, the others by the height their form uses.
const INPUT_LOOKS = {
  option: 'h-[34px] min-w-0 rounded-md border border-line-field bg-control px-3 text-sm text-text placeholder:text-text-label disabled:opacity-60',
  row: 'h-[34px] w-full rounded-md border border-line-field bg-control px-3 text-sm text-text',
  dialog: 'h-9 w-full rounded-md border border-line-field bg-control px-3 text-sm',
  page: 'h-10 w-full rounded-md border border-line-field bg-control px-3 text-sm',
} as const;

export type InputLook = keyof typeof INPUT_LOOKS;

/** The classes of a text box in one of the looks, for a control that is not an input. */
export function inputClass(look: InputLook, ...more: (string | false | null | undefined)[]): string {
  return cn(INPUT_LOOKS[look], ...more);
}

/** A text box in one of the looks; everything else goes to the input. */
export function Input({ look, className, ...rest }: ComponentProps<'input'> & { look: InputLook }) {
  return <input className={inputClass(look, className)} {...rest} />;
}

/** The option forms' one-line text box, without spelling marks. */
export function TextInput(props: ComponentProps<'input'>) {
  return <Input look="option" type="text" spellCheck={false} {...props} />;
}

export function TextLines({ className, ...rest }: ComponentProps<'textarea'>) {
  return (
    <textarea
      spellCheck={false}
      className={cn(
        'type-mono min-w-0 rounded-md border border-line-field bg-control px-3 py-2 text-sm text-text placeholder:text-text-label disabled:opacity-60',
        className,
      )}
      {...rest}
    />
  );
}

/** A bold label with an optional hint beside it; the control and what follows it come below. */
export function LabelledField({ id, label, hint, children }: { id: string; label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <div>
      <label htmlFor={id} className="font-bold text-text">
        {label}
      </label>
      {hint && <span className="type-small ml-2">{hint}</span>}
      {children}
    </div>
  );
}

/** A labelled field: the label, the control (given the id) and a help line. */
export function Field({ label, help, children }: { label: string; help?: ReactNode; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="space-y-1.5">
      <label htmlFor={id} className="type-field-label block">
        {label}
      </label>
      {children(id)}
      {help && <p className="type-small">{help}</p>}
    </div>
  );
}

/** A path or value in monospace, whole: a line too short for it breaks after a separator. */
export function PathValue({ value, className }: { value: string | null | undefined; className?: string }) {
  const parts = value ? value.split(/(?<=[/\\])/) : ['—'];
  return (
    <span data-selectable className={cn('type-mono block min-w-0 break-words text-text-secondary', className)} title={value || undefined}>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {part}
          {i < parts.length - 1 && <wbr />}
        </Fragment>
      ))}
    </span>
  );
}

export function FieldError({ children, className }: { children?: ReactNode; className?: string }) {
  const servers = useKnownServers();
  if (!children) return null;
  // A failed transfer in the launcher's words, the transfer's own as the tooltip.
  const failure = typeof children === 'string' ? describeFailure(children, servers) : null;
  return (
    <p className={cn('mt-1.5 flex items-center gap-1.5 text-xs font-semibold text-attention-text', className)}>
      <TriangleAlert aria-hidden className="size-3.5 shrink-0" />
      <span title={failure?.detail ?? undefined}>{failure ? failure.text : children}</span>
    </p>
  );
}

/** The text of a failure; nothing when there is none. */
export function ErrorPanel({ error, title, className }: { error: string | null | undefined; title?: ReactNode; className?: string }) {
  const servers = useKnownServers();
  if (!error) return null;
  const failure = describeFailure(error, servers);
  return (
    <div role="alert" className={cn('rounded-md border border-attention/40 bg-attention/10 px-4 py-3', className)}>
      {title && <p className="mb-1 font-extrabold text-attention-text">{title}</p>}
      {failure.detail ? (
        // A failed transfer in the launcher's words, the transfer's own as the tooltip.
        <p data-selectable className="break-words text-attention-text" title={failure.detail}>
          {failure.text}
        </p>
      ) : (
        <pre data-selectable className="type-mono break-words whitespace-pre-wrap text-attention-text">
          {error}
        </pre>
      )}
    </div>
  );
}

export function WarningsList({ warnings, className }: { warnings: string[] | null | undefined; className?: string }) {
  const servers = useKnownServers();
  if (!warnings || warnings.length === 0) return null;
  return (
    <details className={cn('group rounded-md border border-attention/30 bg-attention/5 text-sm', className)}>
      <summary className="flex cursor-pointer list-none items-center gap-2 px-3 py-2 font-bold text-attention-text [&::-webkit-details-marker]:hidden">
        <ChevronRight aria-hidden className="size-4 transition-transform group-open:rotate-90" />
        {warnings.length === 1 ? '1 warning' : `${warnings.length} warnings`}
      </summary>
      <ul className="space-y-1 px-9 pb-3 text-text-secondary">
        {warnings.map((w, i) => {
          const failure = describeFailure(w, servers);
          return (
            <li key={i} className="list-disc" title={failure.detail ?? undefined}>
              {failure.text}
            </li>
          );
        })}
      </ul>
    </details>
  );
}

/** A search box with its magnifier; the label doubles as the placeholder. */
export function SearchField({
  label,
  value,
  onChange,
  autoFocus,
  className,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  autoFocus?: boolean;
  className?: string;
}) {
  return (
    <label className={cn('relative block', className)}>
      <Search aria-hidden className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-text-muted" />
      <input
        type="search"
        aria-label={label}
        placeholder={label}
        value={value}
        autoFocus={autoFocus}
        onChange={(e) => onChange(e.target.value)}
        className="h-[34px] w-full rounded-md border border-line-field bg-control pr-3 pl-9 text-sm text-text outline-none placeholder:text-text-label focus:border-brand"
      />
    </label>
  );
}
