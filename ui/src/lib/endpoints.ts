// The store API endpoints the launcher knows by heart, and how the interface names them.

/** The store API of the live service; also the configuration's default endpoint. */
export const PRODUCTION_API_BASE_URL = 'https://api.orvane.com';
/** The store's web site, where the launcher's builds are offered. */
export const ORVANE_WEBSITE_URL = 'https://orvane.com';
/** The store API of a development stack run on this machine (".localhost" never leaves it). */
export const LOCAL_DEV_API_BASE_URL = 'https://api.orvane.localhost';

export function withoutTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

export function withoutScheme(url: string): string {
  return url.replace(/^https?:\/\//, '');
}

/** The configured default is the live service unless the environment pointed it elsewhere. */
export function isProductionDefault(defaultUrl: string | null | undefined): boolean {
  return !defaultUrl || withoutTrailingSlashes(defaultUrl) === PRODUCTION_API_BASE_URL;
}

export function defaultEndpointName(defaultUrl: string | null | undefined): string {
  return isProductionDefault(defaultUrl) ? 'Production' : 'Default (from environment)';
}

/** The default endpoint itself: the configured one, else the live service. */
export function defaultEndpoint(defaultUrl: string | null | undefined): string {
  return defaultUrl ? defaultUrl : PRODUCTION_API_BASE_URL;
}
