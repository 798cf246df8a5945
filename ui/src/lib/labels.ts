/** A badge or tag name for people: "_" and "-" become blanks and each word starts upper-case. */
export function displayLabel(raw: string): string {
  return raw
    .replace(/[_-]/g, ' ')
    .split(' ')
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(' ');
}
