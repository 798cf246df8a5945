import { useId, useRef, type ReactNode } from 'react';
import { DialogBody, DialogFooter, DialogHeader, DialogOverlay, DialogSurface, DialogTitle, type StripTone } from './Dialog';
import { useDialogFocus } from './useDialogFocus';

export interface ModalProps {
  title: ReactNode;
  icon?: ReactNode;
  footer?: ReactNode;
  strip?: StripTone;
  wide?: boolean;
  /** As high as it may be whatever it holds, so that a dialog whose content changes stays where it is. */
  fullHeight?: boolean;
  /** While busy neither Escape, the backdrop nor the close button closes it. */
  busy?: boolean;
  onClose: () => void;
  children?: ReactNode;
}

export function Modal({ title, icon, footer, strip, wide, fullHeight, busy = false, onClose, children }: ModalProps) {
  const titleId = useId();
  const surface = useRef<HTMLDivElement>(null);
  useDialogFocus(surface, { onEscape: () => !busy && onClose() });

  return (
    <DialogOverlay onBackdropPress={() => !busy && onClose()}>
      <DialogSurface
        ref={surface}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-busy={busy || undefined}
        tabIndex={-1}
        strip={strip}
        maxWidth={wide ? 672 : 512}
        className={fullHeight ? 'h-[min(640px,100%)] outline-none' : 'outline-none'}
      >
        <DialogHeader icon={icon} onClose={onClose} closeDisabled={busy}>
          <DialogTitle id={titleId}>{title}</DialogTitle>
        </DialogHeader>
        <DialogBody>{children}</DialogBody>
        {footer && <DialogFooter>{footer}</DialogFooter>}
      </DialogSurface>
    </DialogOverlay>
  );
}
