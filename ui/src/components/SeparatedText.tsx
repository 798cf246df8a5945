import { Fragment } from 'react';

/**
 * Text that may hold long folder paths: a line may end after any "/", so a path wraps between
 * its folders rather than inside a folder's name. The text itself is unchanged.
 */
export function SeparatedText({ text }: { text: string }) {
  const parts = text.split('/');
  return (
    <>
      {parts.map((part, i) => (
        // The parts never move: their places are their keys.
        <Fragment key={i}>
          {part}
          {i < parts.length - 1 && (
            <>
              /<wbr />
            </>
          )}
        </Fragment>
      ))}
    </>
  );
}
