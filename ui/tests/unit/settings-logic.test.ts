import { describe, expect, it } from 'vitest';
import { canSwitch, formFromOverride, overrideFor, type EndpointForm } from '../../src/frame/endpointChoice';
import { defaultEndpoint, defaultEndpointName, LOCAL_DEV_API_BASE_URL, PRODUCTION_API_BASE_URL, withoutScheme } from '../../src/lib/endpoints';
import { displayLabel } from '../../src/lib/labels';
import { formatDate, formatDateTime, formatMonthDay, formatMonthDayTime, formatTime, formatWeekday, usableLocale } from '../../src/lib/dates';
import { launcherUpdateNeedsAttention, launcherUpdateStatusText, updateLabel } from '../../src/lib/launcherUpdate';
import { unlockClick, unlockHint } from '../../src/settings/devUnlock';
import { applyQuestion, applyTarget, canApply, overridePending } from '../../src/settings/endpointApply';
import { settingsTabs, shownSection } from '../../src/settings/SettingsScreen';
import { profileHeading } from '../../src/views/ProfileView';

describe('developer unlock', () => {
  it('counts five clicks, hinting from the second, then unlocks and starts again', () => {
    const seen: [number, boolean, string | null][] = [];
    let count = 0;
    for (let i = 0; i < 6; i++) {
      const step = unlockClick(count, true, false);
      count = step.count;
      seen.push([count, step.unlock, unlockHint(count)]);
    }
    expect(seen).toEqual([
      [1, false, null],
      [2, false, '3 more…'],
      [3, false, '2 more…'],
      [4, false, '1 more…'],
      [0, true, null],
      [1, false, null],
    ]);
  });

  it.each([
    ['before the settings are known', false, false],
    ['once developer mode is on', true, true],
  ])('does nothing %s', (_name, known, devMode) => {
    expect(unlockClick(3, known, devMode)).toEqual({ count: 3, unlock: false });
  });
});

describe('the Developer section endpoint', () => {
  const saved = 'https://dev.example.test';
  it.each([
    // custom, text, saved, busy, target, can apply
    [true, '  https://dev.example.test ', saved, false, saved, false],
    [true, 'https://other.example.test', saved, false, 'https://other.example.test', true],
    [true, '   ', null, false, '', false],
    [false, 'https://dev.example.test', saved, false, null, true],
    [false, '', null, false, null, false],
    [true, 'https://other.example.test', saved, true, 'https://other.example.test', false],
  ] as const)('custom %s with "%s" (saved %s, busy %s)', (custom, text, stored, busy, target, can) => {
    expect(applyTarget({ custom, text })).toBe(target);
    expect(canApply({ custom, text }, stored, busy)).toBe(can);
  });

  it('asks before pointing elsewhere or going back', () => {
    expect(applyQuestion('http://127.0.0.1:8080')).toBe(
      'Point this launcher at http://127.0.0.1:8080?\n\nThe launcher will restart. Each endpoint keeps its own sign-in.',
    );
    expect(applyQuestion(null)).toBe(
      'Return this launcher to its default endpoint?\n\nThe launcher will restart. Each endpoint keeps its own sign-in.',
    );
  });

  it.each([
    [null, 'https://api.orvane.com', false],
    ['https://dev.example.test/', 'https://dev.example.test', false],
    ['https://dev.example.test', 'https://api.orvane.com', true],
    ['https://dev.example.test', null, false],
  ])('override %s in use %s: pending %s', (stored, inUse, pending) => {
    expect(overridePending(stored, inUse)).toBe(pending);
  });
});

describe('the sign-in menu endpoint', () => {
  it.each([
    [null, { choice: 'production', custom: '' }],
    [LOCAL_DEV_API_BASE_URL, { choice: 'local', custom: '' }],
    ['http://127.0.0.1:9', { choice: 'custom', custom: 'http://127.0.0.1:9' }],
  ] as const)('a saved %s opens as %o', (stored, form) => {
    expect(formFromOverride(stored)).toEqual(form);
  });

  it.each([
    [{ choice: 'production', custom: '' }, null, null, false],
    [{ choice: 'production', custom: '' }, 'http://x.test', null, true],
    [{ choice: 'local', custom: '' }, null, LOCAL_DEV_API_BASE_URL, true],
    [{ choice: 'local', custom: '' }, LOCAL_DEV_API_BASE_URL, LOCAL_DEV_API_BASE_URL, false],
    [{ choice: 'custom', custom: '  ' }, 'http://x.test', null, false],
    [{ choice: 'custom', custom: ' http://y.test ' }, 'http://x.test', 'http://y.test', true],
    [{ choice: 'custom', custom: 'http://x.test' }, 'http://x.test', 'http://x.test', false],
  ] as [EndpointForm, string | null, string | null, boolean][])('%o with %s saved sends %s (enabled %s)', (form, stored, sent, enabled) => {
    expect(overrideFor(form)).toBe(sent);
    expect(canSwitch(form, stored)).toBe(enabled);
  });

  it.each([
    [undefined, 'Production', PRODUCTION_API_BASE_URL],
    ['', 'Production', PRODUCTION_API_BASE_URL],
    ['https://api.orvane.com//', 'Production', 'https://api.orvane.com//'],
    ['https://staging.orvane.test', 'Default (from environment)', 'https://staging.orvane.test'],
  ])('the default endpoint %s is named %s', (configured, name, endpoint) => {
    expect(defaultEndpointName(configured)).toBe(name);
    expect(defaultEndpoint(configured)).toBe(endpoint);
  });

  it('shows endpoints without their scheme', () => {
    expect(withoutScheme('https://api.orvane.localhost')).toBe('api.orvane.localhost');
    expect(withoutScheme('http://127.0.0.1:8080/')).toBe('127.0.0.1:8080/');
  });
});

describe('launcher update status', () => {
  const at = new Date(2026, 0, 2, 9, 5).getTime();
  it.each([
    [{ available: true, latest_version: '0.7.0' }, true, null, 'Checking…'],
    [{ available: true, latest_version: '0.7.0' }, false, at, '0.7.0 available'],
    [{ available: true }, false, at, 'New version available'],
    [{ available: false, error: 'feed unreachable' }, false, at, "Couldn't check for updates"],
    [{ available: false, error: 'Launcher 9.9.9 failed…', held_back_version: '9.9.9' }, false, at, '9.9.9 failed its signature check'],
    [{ available: false }, false, at, 'Up to date (checked 09:05)'],
    [null, false, null, '-'],
  ])('%o checking %s gives %s', (status, checking, checkedAt, text) => {
    expect(launcherUpdateStatusText(status, checking, checkedAt)).toBe(text);
  });

  it('calls for attention for an update or a failed check, not while checking', () => {
    expect(launcherUpdateNeedsAttention({ available: true }, false)).toBe(true);
    expect(launcherUpdateNeedsAttention({ available: false, error: 'x' }, false)).toBe(true);
    expect(launcherUpdateNeedsAttention({ available: false, error: 'x' }, true)).toBe(false);
    expect(launcherUpdateNeedsAttention({ available: false }, false)).toBe(false);
    expect(updateLabel({ available: true, latest_version: '1.2' })).toBe('Update to 1.2');
    expect(updateLabel({ available: true })).toBe('Update');
  });
});

describe('account texts', () => {
  it.each([
    ['early_supporter', 'Early Supporter'],
    ['beta-tester', 'Beta Tester'],
    ['VR_creator', 'VR Creator'],
    ['staff', 'Staff'],
  ])('the badge %s reads %s', (raw, shown) => {
    expect(displayLabel(raw)).toBe(shown);
  });

  it.each([
    [{ name: 'Ada L.', username: 'ada' }, 'ada#1', 'Ada L.'],
    [{ name: '', username: 'ada' }, 'ada#1', 'ada'],
    [null, 'ada#1', 'ada#1'],
    [null, null, 'Orvane user'],
  ])('the profile %o with handle %s is headed %s', (profile, handle, heading) => {
    expect(profileHeading(profile, handle)).toBe(heading);
  });
});

describe('settings sections', () => {
  it('has the Developer tab only in developer mode, and leaves it when that ends', () => {
    expect(settingsTabs(false).map((t) => t.label)).toEqual(['General', 'Library', 'Creator', 'Connected apps', 'About']);
    expect(settingsTabs(true).map((t) => t.id).at(-1)).toBe('developer');
    expect(shownSection('developer', false)).toBe('general');
    expect(shownSection('developer', true)).toBe('developer');
    expect(shownSection('about', false)).toBe('about');
  });
});

describe('the one rule for dates and times', () => {
  // Thursday 17 December 2026, 14:32 local time.
  const at = new Date(2026, 11, 17, 14, 32);
  // The tag the launcher reports for the user's locale; null under C, POSIX or none.
  it.each([
    ['no locale', null, '2026-12-17', '14:32', '2026-12-17 14:32', 'Thu', '2026-12-17', '2026-12-17 14:32'],
    ['en_US', 'en-US', '12/17/26', '2:32 PM', '12/17/26, 2:32 PM', 'Thu', 'Dec 17', 'Dec 17, 2:32 PM'],
    ['en_GB', 'en-GB', '17/12/2026', '14:32', '17/12/2026, 14:32', 'Thu', '17 Dec', '17 Dec, 14:32'],
    ['de_DE', 'de-DE', '17.12.26', '14:32', '17.12.26, 14:32', 'Do', '17. Dez.', '17. Dez., 14:32'],
  ])('under %s', (_locale, tag, date, time, dateTime, weekday, monthDay, monthDayTime) => {
    expect(formatDate(at, tag)).toBe(date);
    expect(formatTime(at, tag).replace(/\s/g, ' ')).toBe(time);
    expect(formatDateTime(at, tag).replace(/\s/g, ' ')).toBe(dateTime);
    expect(formatWeekday(at, tag)).toBe(weekday);
    expect(formatMonthDay(at, tag)).toBe(monthDay);
    expect(formatMonthDayTime(at, tag).replace(/\s/g, ' ')).toBe(monthDayTime);
  });

  it.each([
    [null, null],
    [undefined, null],
    ['', null],
    ['C', null],
    ['POSIX', null],
    ['C.UTF-8', null],
    ['not a tag!', null],
    ['de-DE', 'de-DE'],
    ['es-419', 'es-419'],
  ])('takes %s as %s', (tag, locale) => {
    expect(usableLocale(tag)).toBe(locale);
  });
});
