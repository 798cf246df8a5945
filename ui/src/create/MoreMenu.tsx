import { MoreHorizontal } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../components/Button';

export interface MoreMenuItem {
  label: string;
  onSelect: () => void;
  disabled?: boolean;
}

/** A "More" button whose menu closes 150 ms after the button loses the focus. */
export function MoreMenu({ tooltip, items }: { tooltip: string; items: MoreMenuItem[] }) {
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);
  return (
    <div className="relative">
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label="More"
        title={tooltip}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          cancel();
          setOpen((o) => !o);
        }}
        onBlur={() => {
          cancel();
          timer.current = setTimeout(() => setOpen(false), 150);
        }}
      >
        <MoreHorizontal aria-hidden />
      </Button>
      {open && (
        <div role="menu" className="absolute right-0 z-20 mt-1 min-w-44 rounded-md border border-line-control bg-modal py-1 shadow-dialog">
          {items.map((item) => (
            <button
              key={item.label}
              type="button"
              role="menuitem"
              disabled={item.disabled}
              // Keeps the focus on the button, so that its blur does not close the menu first.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                cancel();
                setOpen(false);
                item.onSelect();
              }}
              className="block w-full cursor-pointer px-3 py-1.5 text-left text-sm text-text hover:bg-raised disabled:cursor-not-allowed disabled:opacity-50"
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
