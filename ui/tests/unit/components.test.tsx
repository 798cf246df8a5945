import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Avatar, resetFailedPictures } from '../../src/components/Avatar';
import { ErrorPanel, PathValue, WarningsList } from '../../src/components/Fields';
import { Modal } from '../../src/components/Modal';
import { Progress, ProgressRing } from '../../src/components/Progress';
import { Switch } from '../../src/components/Switch';

describe('Avatar', () => {
  beforeEach(() => resetFailedPictures());

  it.each([
    ['a name', 'Player One', 'PO'],
    ['one word', 'pellix', 'PE'],
  ])('without a picture shows the initials of %s', (_n, name, text) => {
    const { container } = render(<Avatar name={name} />);
    expect(container).toHaveTextContent(text);
  });

  it('without picture or name shows the logo mark', () => {
    const { container } = render(<Avatar name="  " />);
    expect(container.querySelector('img')).toBeInTheDocument();
    expect(container.textContent).toBe('');
  });

  it('falls back once a picture fails, reports it, and never tries that address again', () => {
    const failed = vi.fn();
    const { container, unmount } = render(<Avatar src="https://cdn.test/a.png" name="Ada Lovelace" onFailed={failed} />);
    fireEvent.error(container.querySelector('img')!);
    expect(container).toHaveTextContent('AL');
    expect(failed).toHaveBeenCalledWith('https://cdn.test/a.png');
    unmount();
    const again = render(<Avatar src="https://cdn.test/a.png" name="Ada Lovelace" onFailed={failed} />);
    expect(again.container.querySelector('img')).toBeNull();
    const other = render(<Avatar src="https://cdn.test/b.png" name="Ada" />);
    expect(other.container.querySelector('img')).toHaveAttribute('src', 'https://cdn.test/b.png');
  });
});

describe('ProgressRing and Progress', () => {
  it.each([
    [-5, 0, '0%'],
    [42.9, 43, '42%'],
    [250, 100, '100%'],
  ])('percent %s is announced as %s and labelled %s', (percent, now, label) => {
    render(<ProgressRing percent={percent} showLabel label="Install" />);
    const bar = screen.getByRole('progressbar', { name: 'Install' });
    expect(bar).toHaveAttribute('aria-valuenow', String(now));
    expect(bar).toHaveTextContent(label);
  });

  it('has no value while indeterminate', () => {
    render(<ProgressRing percent={50} indeterminate label="ring" />);
    render(<Progress label="bar" />);
    expect(screen.getByRole('progressbar', { name: 'ring' })).not.toHaveAttribute('aria-valuenow');
    expect(screen.getByRole('progressbar', { name: 'bar' })).not.toHaveAttribute('aria-valuenow');
  });
});

describe('Switch', () => {
  it('toggles on a click unless the click was cancelled', async () => {
    const changed = vi.fn();
    const { rerender } = render(<Switch checked={false} onCheckedChange={changed} aria-label="Start on Boot" />);
    const control = screen.getByRole('switch', { name: 'Start on Boot' });
    expect(control).toHaveAttribute('aria-checked', 'false');
    await userEvent.click(control);
    expect(changed).toHaveBeenLastCalledWith(true);
    rerender(<Switch checked onCheckedChange={changed} onClick={(e) => e.preventDefault()} aria-label="Start on Boot" />);
    await userEvent.click(control);
    expect(changed).toHaveBeenCalledTimes(1);
  });
});

describe('Modal', () => {
  it.each([
    ['Escape', (d: HTMLElement) => fireEvent.keyDown(d, { key: 'Escape' })],
    ['a press on the backdrop', (d: HTMLElement) => fireEvent.mouseDown(d.parentElement!)],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
  ])('closes on %s unless busy', (_name, act) => {
    const close = vi.fn();
    const { rerender } = render(
      <Modal title="Game options" onClose={close} busy>
        body
      </Modal>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Game options' });
    act(dialog);
    expect(close).not.toHaveBeenCalled();
    rerender(
      <Modal title="Game options" onClose={close}>
        body
      </Modal>,
    );
    act(dialog);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it('does not close on a press inside its surface', () => {
    const close = vi.fn();
    render(
      <Modal title="T" onClose={close}>
        <p>inside</p>
      </Modal>,
    );
    fireEvent.mouseDown(screen.getByText('inside'));
    expect(close).not.toHaveBeenCalled();
  });
});

describe('boxes that show text', () => {
  it.each([
    [[], null],
    [['Repository offline'], '1 warning'],
    [['a', 'b', 'c'], '3 warnings'],
  ] as [string[], string | null][])('WarningsList of %j', (warnings, summary) => {
    const { container } = render(<WarningsList warnings={warnings} />);
    if (summary === null) expect(container).toBeEmptyDOMElement();
    else expect(container.querySelector('summary')).toHaveTextContent(summary);
  });

  it('ErrorPanel shows nothing without an error and the text, as text, with one', () => {
    const { container, rerender } = render(<ErrorPanel error={null} />);
    expect(container).toBeEmptyDOMElement();
    rerender(<ErrorPanel title="Could not install" error="<img src=x onerror=alert(1)>" />);
    expect(screen.getByRole('alert')).toHaveTextContent('Could not install<img src=x onerror=alert(1)>');
    expect(container.querySelector('img')).toBeNull();
  });

  it.each([
    ['/home/player/Games', '/home/player/Games', '/home/player/Games'],
    ['', '—', null],
    [null, '—', null],
  ])('PathValue of %j', (value, text, tooltip) => {
    const { container } = render(<PathValue value={value} />);
    expect(container).toHaveTextContent(text);
    const span = container.querySelector('span')!;
    if (tooltip) expect(span).toHaveAttribute('title', tooltip);
    else expect(span).not.toHaveAttribute('title');
  });
});
