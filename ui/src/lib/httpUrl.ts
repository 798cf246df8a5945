/** An http or https URL with no white space in it (letter case ignored). */
export function isHttpUrl(text: string): boolean {
  return /^https?:\/\/\S+$/i.test(text);
}
