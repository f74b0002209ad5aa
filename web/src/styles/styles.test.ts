// The style sheet against its contract: the tokens of both palettes, and a
// rule for each class the settings, pull-request and background views draw.
import { describe, expect, it } from 'vitest';

// The files as written (the test runner does not load style sheets); the
// page's type set has no Node module types, hence the untyped import.
const fs: { readFileSync(file: string, encoding: 'utf8'): string } = await import(/* @vite-ignore */ ['node', 'fs'].join(':'));
const dir = decodeURIComponent(import.meta.url.replace(/^file:\/\//, '').replace(/[^/]*$/, ''));
const read = (name: string) => fs.readFileSync(dir + name, 'utf8');
const sheet = ['fonts.css', 'tokens.css', 'base.css', 'app.css', 'views.css'].map(read).join('\n');
const tokens = read('tokens.css');

/** The custom properties set inside the first block that follows `selector`. */
function block(css: string, selector: string): Map<string, string> {
  const at = css.indexOf(selector);
  expect(at).toBeGreaterThanOrEqual(0);
  const open = css.indexOf('{', at);
  const body = css.slice(open + 1, css.indexOf('}', open));
  return new Map([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

const hasRuleFor = (cls: string) => new RegExp(`\\.${cls}(?![\\w-])[^{}]*\\{`).test(sheet);

describe('style sheet', () => {
  it('gives the dark palette the same colour tokens wherever it applies', () => {
    const light = block(tokens, ':root {');
    const media = block(tokens, ':root:not([data-theme="light"]) {');
    const forced = block(tokens, ':root[data-theme="dark"] {');
    const colours = [...light.keys()].filter((k) => !/^--(t-|row-height|radius|sans|serif|mono|code)/.test(k));
    expect([...media.keys()].sort()).toEqual(colours.sort());
    expect(forced).toEqual(media);
    expect([light.get('--primary'), media.get('--primary')]).toEqual(['hsl(16 84% 38%)', 'hsl(15 75% 57%)']);
    expect(light.get('--t-base')).toBe('15.2px');
  });

  it.each([
    // settings and accounts
    'settings', 'settings-nav', 'settings-tab', 'settings-pane', 'settings-lead', 'settings-actions', 'settings-error', 'settings-ok',
    'account-list', 'account', 'account-mark', 'account-text', 'account-host', 'account-what', 'repo-list', 'repo', 'repo-text',
    'repo-name', 'repo-what', 'repo-private', 'choices', 'choice', 'choice-text', 'choice-label', 'choice-what', 'field-label',
    // pull requests and reviews
    'pull', 'pull-head', 'pull-number', 'pull-title', 'pull-draft', 'pull-meta', 'pull-branches', 'pull-actions', 'pull-hint',
    'conflict-actions', 'review-back', 'review-title', 'review-link', 'group-label', 'review-row', 'review-head', 'review-author',
    'review-state', 'review-line', 'review-outdated', 'review-context', 'review-body', 'review-file-head', 'md', 'md-code', 'md-quote',
    'md-link',
    // background
    'telling',
  ])('styles .%s', (cls) => expect(hasRuleFor(cls)).toBe(true));

  it('keeps a narrow window from hiding the names in the repository list', () => {
    // The toolbar's repository name hides at 1180px; the rule must not reach other lists.
    const narrow = sheet.slice(sheet.indexOf('@media (max-width: 1180px)'));
    const body = narrow.slice(0, narrow.indexOf('\n}'));
    expect(body).not.toMatch(/^\s*\.repo-name\s*\{/m);
    expect(body).toMatch(/\.repo-id \.repo-name\s*\{\s*display:\s*none/);
  });

  it('keeps the background behind everything and off the pointer, masked in the middle', () => {
    const rule = sheet.slice(sheet.indexOf('.telling {'), sheet.indexOf('}', sheet.indexOf('.telling {')));
    expect(rule).toMatch(/pointer-events:\s*none/);
    expect(rule).toMatch(/z-index:\s*-1/);
    expect(rule).toMatch(/mask-image:\s*radial-gradient\(46% 42% at 50% 46%, transparent 52%, #000 100%\)/);
    expect(sheet).toMatch(/\.app > \.telling \{ position: fixed; \}/);
    expect(sheet).toMatch(/\.app \{[^}]*isolation: isolate/);
  });
});
