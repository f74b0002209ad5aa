import { describe, expect, it } from 'vitest';
import { avatarHue, avatarInitials, counted, formatShortcut, lastPathComponent, relativeTime, shortAuthor } from './format';

describe('formatShortcut', () => {
  it.each([
    ['mod+K', 'Ctrl+K'],
    ['mod+shift+T', 'Ctrl+Shift+T'],
    ['mod+enter', 'Ctrl+↵'],
    ['mod+,', 'Ctrl+,'],
    ['mod+tab', 'Ctrl+tab'],
    ['mod+pagedown', 'Ctrl+pagedown'],
    ['esc', 'Esc'],
    ['r', 'R'],
    ['alt+1', 'Alt+1'],
  ])('%s shows as %s', (spec, shown) => expect(formatShortcut(spec)).toBe(shown));
});

describe('relativeTime', () => {
  const now = Date.UTC(2026, 11, 16, 12, 0, 0);
  const at = (secondsAgo: number) => now / 1000 - secondsAgo;
  it.each([
    [59, 'just now'],
    [60, '1m ago'],
    [3599, '59m ago'],
    [3600, '1h ago'],
    [23 * 3600 + 59 * 60, '23h ago'],
    [24 * 3600, '1d ago'],
    [6 * 86400 + 23 * 3600, '6d ago'],
    [-3600, 'just now'],
  ])('%i seconds ago is %s', (ago, text) => expect(relativeTime(at(ago), now)).toBe(text));

  it('gives a date after a week, with the year only when it differs', () => {
    const sameYear = relativeTime(at(7 * 86400), now);
    expect(sameYear).not.toMatch(/ago|now/);
    expect(sameYear).not.toContain('2026');
    const lastYear = relativeTime(Date.UTC(2025, 5, 3, 12) / 1000, now);
    expect(lastYear).toContain('2025');
    expect(lastYear).toContain('3');
  });
});

describe('shortAuthor', () => {
  it.each([
    ['Ada King Lovelace', 'Ada L.'],
    ['Ada', 'Ada'],
    ['  Grace   Hopper ', 'Grace H.'],
    ['', ''],
  ])('%j becomes %j', (name, short) => expect(shortAuthor(name)).toBe(short));
});

describe('avatarInitials', () => {
  it.each([
    ['', 'grace.hopper@navy.mil', 'GH'],
    ['', '', '?'],
    ['ada', '', 'A'],
    ['ada-lovelace', '', 'AL'],
    ['Ada King Lovelace', 'ada@x', 'AL'],
    ['...', 'x@y', '?'],
  ])('name %j email %j gives %s', (name, email, initials) => expect(avatarInitials(name, email)).toBe(initials));
});

describe('avatarHue', () => {
  it.each([
    ['abc', 5],
    ['', 61],
  ])('%j has hue %i', (key, hue) => expect(avatarHue(key)).toBe(hue));
  it('stays within a circle for long keys', () => {
    for (const key of ['ada@example.com', 'a'.repeat(200), 'ü€𝄞']) {
      const h = avatarHue(key);
      expect(Number.isInteger(h) && h >= 0 && h < 360).toBe(true);
    }
  });
});

describe('small text helpers', () => {
  it.each([
    ['/home/ada/work/velmor', 'velmor'],
    ['/home/ada/work/velmor/', 'velmor'],
    ['C:\\src\\thing', 'thing'],
    ['/', '/'],
  ])('last component of %s is %s', (p, last) => expect(lastPathComponent(p)).toBe(last));
  it('counts nouns', () => {
    expect(counted(1, 'commit')).toBe('1 commit');
    expect(counted(0, 'commit')).toBe('0 commits');
  });
});
