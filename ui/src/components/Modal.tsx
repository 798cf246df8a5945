import { useEffect, useId, useRef, type ReactNode } from 'react';
import { DialogBody, DialogFooter, DialogHeader, DialogOverlay, DialogSurface, DialogTitle, type StripTone } from './Dialog';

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
  const latest = useRef({ busy, onClose });
  latest.current = { busy, onClose };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || latest.current.busy) return;
      e.stopPropagation();
      latest.current.onClose();
    };
    window.addEventListener('keydown', onKey);
    // The dialog takes the focus so that keyboard users start inside it, unless a field of its
    // own took it first.
    if (!surface.current?.contains(document.activeElement)) surface.current?.focus();
    return () => window.removeEventListener('keydown', onKey);
  }, []);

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
