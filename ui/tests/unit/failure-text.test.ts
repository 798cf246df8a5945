// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { describeFailure } from '../../src/lib/failureText';

describe('a failed command in the launcher\'s words', () => {
  it.each([
    [
      'an archive whose server is down',
      "http://127.0.0.1:51943/archives/a.zip: Failed to connect to 127.0.0.1 port 51943 after 10 ms: Couldn't connect to server",
      "Can't reach 127.0.0.1:51943. Check your connection, then try again.",
    ],
    ['a registry whose name does not resolve', 'https://packages.orvane.com/kiv.json: Could not resolve host: packages.orvane.com', "Can't reach packages.orvane.com. Check your connection, then try again."],
    ['no answer in time', 'https://r.test/index.json: no reply within 30000 ms', "Can't reach r.test. Check your connection, then try again."],
    ['a certificate refused', 'https://r.test/index.json: SSL certificate problem: unable to get local issuer certificate', "Can't reach r.test. Check your connection, then try again."],
    ['a listing behind another source', "https://src.test/kiv.json: unavailable: https://src.test/kiv.json: Couldn't connect to server", "Can't reach src.test. Check your connection, then try again."],
    ['a download that stalled', 'https://cdn.test/a.zip: the reply stalled for more than 60000 ms', 'The transfer from cdn.test stopped before it was complete. Check your connection, then try again.'],
    ['a server error', 'https://r.test/a.zip: HTTP 503: <html>busy</html>', 'r.test answered with an error (HTTP 503). Try again later.'],
    ['a refusal', 'https://r.test/a.zip: HTTP 403', 'r.test answered with an error (HTTP 403).'],
    ['the store', 'Could not reach the launcher API: error sending request: Connection refused', "Can't reach the Orvane store. Check your connection, then try again."],
    [
      'the store, behind what was being done',
      'Could not read the credential: could not reach the api to mint a session for this client: Could not reach the launcher API: timed out',
      "Can't reach the Orvane store. Check your connection, then try again.",
    ],
  ])('%s', (_name, message, text) => {
    expect(describeFailure(message)).toEqual({ text, detail: message });
  });

  const servers = { store: 'http://127.0.0.1:40111/', registry: 'http://127.0.0.1:51943' };
  it.each([
    [
      "the package registry's archive, on loopback",
      "http://127.0.0.1:51943/archives/a.zip: Failed to connect to 127.0.0.1 port 51943 after 10 ms: Couldn't connect to server",
      "Can't reach the package registry. Check your connection, then try again.",
    ],
    ['the package registry busy', 'http://127.0.0.1:51943/index.json: HTTP 503', 'The package registry answered with an error (HTTP 503). Try again later.'],
    ['the store, by its address', 'http://127.0.0.1:40111/v1/client/kiv/publish: the reply stalled for more than 60000 ms', 'The transfer from the store stopped before it was complete. Check your connection, then try again.'],
    ['another server on the same host', "http://127.0.0.1:7000/index.json: Couldn't connect to server", "Can't reach 127.0.0.1:7000. Check your connection, then try again."],
  ])('%s is named as the launcher knows it', (_name, message, text) => {
    expect(describeFailure(message, servers)).toEqual({ text, detail: message });
  });

  it.each([
    ['a local failure', '/home/ada/Unity/Cave/Packages/kiv-manifest.json: Permission denied (os error 13)'],
    ['a listing the launcher cannot use', 'https://r.test/kiv.json: too many redirects'],
    ['a sentence of its own', 'choose a project name without slashes or special characters'],
    [
      'a transfer the launcher has already put in its words',
      "Unity's installer could not be downloaded: https://u.test/a.run: Failed to connect to u.test port 443 after 5 ms: Couldn't connect to server. Check your connection, then try again; if that keeps failing, get the installer from Unity's download page.",
    ],
  ])('%s stays as it is', (_name, message) => {
    expect(describeFailure(message)).toEqual({ text: message, detail: null });
  });
});
