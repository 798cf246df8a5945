/** Writes text to the clipboard; rejects with the reason when it cannot. */
export async function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error('the clipboard is not available');
  await navigator.clipboard.writeText(text);
}
