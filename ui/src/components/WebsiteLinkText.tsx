import { errorText } from '../bridge/core';
import { openUrl } from '../lib/dialogs';
import { ORVANE_WEBSITE_URL } from '../lib/endpoints';

const PHRASE = 'the Orvane website';

/** A text in which "the Orvane website" is a link that opens the site in the browser. */
export function WebsiteLinkText({ text }: { text: string }) {
  const at = text.indexOf(PHRASE);
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <a
        href={ORVANE_WEBSITE_URL}
        className="underline underline-offset-2 hover:brightness-125"
        onClick={(e) => {
          e.preventDefault();
          openUrl(ORVANE_WEBSITE_URL).catch((err) => console.error('opening the Orvane website failed', errorText(err)));
        }}
      >
        {PHRASE}
      </a>
      {text.slice(at + PHRASE.length)}
    </>
  );
}
