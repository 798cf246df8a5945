import { useEffect, useId, useRef, useState } from 'react';
import { errorText } from '../../bridge/core';
import { FieldError } from '../../components/Fields';
import { Spinner } from '../../components/Progress';
import { useByteUnits } from '../../lib/byteUnits';
import { cn } from '../../lib/cn';
import { capNumber, capUnit, defaultCap, parseCap, unitName, type SpeedUnit } from './speedLimit';

export interface SpeedLimitControlProps {
  /** The cap in bytes per second; null for no limit. */
  value: number | null;
  disabled?: boolean;
  /** Saves a new cap; the control then shows the value it is given. */
  onChange: (bytesPerSec: number | null) => Promise<unknown>;
  className?: string;
}

/** A switchable cap on the download rate, in KiB/s or MiB/s (KB/s or MB/s with decimal units). */
export function SpeedLimitControl({ value, disabled = false, onChange, className }: SpeedLimitControlProps) {
  const units = useByteUnits();
  const checkboxId = useId();
  const lastCap = useRef<number | null>(value);
  if (value !== null) lastCap.current = value;
  const [unit, setUnit] = useState<SpeedUnit>(() => capUnit(value ?? defaultCap(units), units));
  const [text, setText] = useState(() => (value === null ? '' : capNumber(value, unit, units)));
  const [saving, setSaving] = useState(false);
  // Enter and the blur that follows commit the same entry: the second must not send again. The
  // blur of a field disabled while saving can come after the save, before the new cap is drawn.
  const inFlight = useRef(false);
  const held = useRef(value);
  held.current = value;
  const [error, setError] = useState<string | null>(null);
  // The field shows the cap rounded to two decimals: only text the user typed is a new entry, so
  // that leaving the field untouched never saves the rounded value in place of the real one.
  const edited = useRef(false);

  // A new cap from outside, or other units, redraws the field from the cap.
  useEffect(() => {
    if (value === null) return;
    const u = capUnit(value, units);
    setUnit(u);
    setText(capNumber(value, u, units));
    edited.current = false;
  }, [value, units]);

  const save = async (next: number | null) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSaving(true);
    setError(null);
    try {
      await onChange(next);
      held.current = next;
    } catch (err) {
      setError(errorText(err));
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };

  const commit = (entry: string, inUnit: SpeedUnit) => {
    if (inFlight.current) return;
    const parsed = parseCap(entry, inUnit, units);
    if ('error' in parsed) {
      setError(parsed.error);
      return;
    }
    setError(null);
    if (parsed.bytes === held.current) return;
    void save(parsed.bytes);
  };

  const limited = value !== null;
  const fieldDisabled = !limited || disabled || saving;
  return (
    <div className={cn('flex flex-col items-end', className)}>
      <div className="flex items-center gap-2">
        <label htmlFor={checkboxId} className="flex cursor-pointer items-center gap-2 text-sm font-bold text-text">
          <input
            id={checkboxId}
            type="checkbox"
            checked={limited}
            disabled={disabled || saving}
            onChange={(e) => {
              setError(null);
              void save(e.target.checked ? (lastCap.current ?? defaultCap(units)) : null);
            }}
            className="size-4 accent-[hsl(var(--brand))]"
          />
          Speed limit
        </label>
        <input
          type="text"
          inputMode="decimal"
          aria-label="Speed limit"
          placeholder="Unlimited"
          value={limited ? text : ''}
          disabled={fieldDisabled}
          onChange={(e) => {
            edited.current = true;
            setText(e.target.value);
          }}
          onBlur={() => limited && edited.current && commit(text, unit)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && edited.current) commit(text, unit);
          }}
          className="h-[30px] w-20 rounded-md border border-line-field bg-control px-2 text-right text-sm text-text tabular-nums disabled:opacity-60"
        />
        <select
          aria-label="Speed limit unit"
          value={unit}
          disabled={fieldDisabled}
          onChange={(e) => {
            const next = e.target.value as SpeedUnit;
            setUnit(next);
            commit(text, next);
          }}
          className="h-[30px] cursor-pointer rounded-md border border-line-field bg-control px-2 text-sm text-text disabled:cursor-not-allowed disabled:opacity-60"
        >
          <option value="K">{unitName('K', units)}</option>
          <option value="M">{unitName('M', units)}</option>
        </select>
        {saving && <Spinner size={16} label="Saving" />}
      </div>
      <FieldError>{error}</FieldError>
    </div>
  );
}
