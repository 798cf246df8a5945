/** Up to two initials: no word "?", one word its first two letters, more words the first letters of two. */
export function initials(text: string | null | undefined): string {
  const words = (text ?? '').trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return '?';
  const letters = words.length === 1 ? Array.from(words[0]).slice(0, 2).join('') : firstLetter(words[0]) + firstLetter(words[1]);
  return letters.toUpperCase();
}

function firstLetter(word: string): string {
  return Array.from(word)[0] ?? '';
}
