// The licence notices, generated at build time by scripts/licenses/plugin.mjs.
declare module 'virtual:orvane-licenses' {
  export const LICENSES_JSON: string;
}
