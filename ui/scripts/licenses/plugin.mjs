// The licence notices as a module of their own, "virtual:orvane-licenses", which the interface
// imports only when the acknowledgements open; the bundler therefore writes it as a separate
// file (assets/licenses.js) that the main script never loads.
import { collectLicenses } from './collect.mjs';

const ID = 'virtual:orvane-licenses';
const RESOLVED = '\0orvane-licenses';

export function licensesPlugin(options = {}) {
  let cached = null;
  return {
    name: 'orvane-licenses',
    resolveId(id) {
      return id === ID ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      // One JSON text in a string: parsing it at run time is faster than evaluating a literal.
      cached ??= `export const LICENSES_JSON = ${JSON.stringify(JSON.stringify(collectLicenses(options)))};\n`;
      return cached;
    },
  };
}
