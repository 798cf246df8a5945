// Small form parts shared by the game options, added-game and launch setup forms.
import { useId, type ComponentProps, type ReactNode } from 'react';
import { cn } from '../../lib/cn';

export const inputClass =
  'h-[34px] min-w-0 rounded-md border border-line-control bg-control px-3 text-sm text-text placeholder:text-text-label disabled:opacity-60';

export function TextInput({ className, ...rest }: ComponentProps<'input'>) {
  return <input type="text" spellCheck={false} className={cn(inputClass, className)} {...rest} />;
}

export function TextLines({ className, ...rest }: ComponentProps<'textarea'>) {
  return (
    <textarea
      spellCheck={false}
      className={cn(
        'type-mono min-w-0 rounded-md border border-line-control bg-control px-3 py-2 text-sm text-text placeholder:text-text-label disabled:opacity-60',
        className,
      )}
      {...rest}
    />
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
