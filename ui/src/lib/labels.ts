/** A badge or tag name for people: "_" and "-" become blanks and each word starts upper-case. */
export function displayLabel(raw: string): string {
  return raw
    .replace(/[_-]/g, ' ')
    .split(' ')
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(' ');
}

/** A text that begins a sentence: its first letter upper-case. Reasons the native side gives are
 * clauses ("this platform does not check code signatures") that the screens put first. */
export function sentenceStart(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** A text as a whole sentence: upper-case first letter and a full stop, unless it has one. */
export function asSentence(text: string): string {
  const start = sentenceStart(text.trim());
  return /[.!?]$/.test(start) ? start : `${start}.`;
}
