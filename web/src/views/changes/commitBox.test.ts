import { describe, expect, it } from 'vitest';
import { amendFields, changeMark, commitAllowed, commitMessage, conflictNote, identityComplete, subjectState, submitLabel, submitTooltip } from './commitBox';

describe('changeMark', () => {
  it.each([
    ['added', 'A'],
    ['modified', 'M'],
    ['deleted', 'D'],
    ['renamed', 'R'],
    ['typechange', 'T'],
    ['untracked', '?'],
    ['conflicted', '!'],
    ['copied', '?'],
    ['toString', '?'],
    ['', '?'],
  ])('%j draws %j', (kind, mark) => expect(changeMark(kind)).toBe(mark));
});

describe('conflictNote', () => {
  it.each([
    [1, '1 file in conflict — resolve before committing.'],
    [3, '3 files in conflict — resolve before committing.'],
  ])('%i files', (n, text) => expect(conflictNote(n)).toBe(text));
});

describe('subjectState', () => {
  it.each([
    [0, null, null],
    [50, null, null],
    [51, 'long', 'Over 50 — where logs start eliding'],
    [72, 'long', 'Over 50 — where logs start eliding'],
    [73, 'over', "Over 72 — git's own tools truncate here"],
  ])('%i characters: %s', (n, mark, counterTip) => expect(subjectState('x'.repeat(n))).toEqual({ mark, counterTip }));

  it('counts as typed: untrimmed, in UTF-16 units', () => {
    expect(subjectState(' '.repeat(51)).mark).toBe('long');
    expect(subjectState('😀'.repeat(26)).mark).toBe('long');
  });
});

const ada = { name: 'Ada Lovelace', email: 'ada@example.com' };

describe('committing', () => {
  it.each([
    { subject: 'Fix it', amend: false, staged: 2, allowed: true, label: 'Commit 2 files', tip: null },
    { subject: 'Fix it', amend: false, staged: 1, allowed: true, label: 'Commit 1 file', tip: null },
    { subject: 'Fix it', amend: false, staged: 0, allowed: false, label: 'Commit', tip: 'Stage something first' },
    { subject: 'Fix it', amend: true, staged: 0, allowed: true, label: 'Amend', tip: null },
    { subject: '   ', amend: true, staged: 3, allowed: false, label: 'Amend', tip: 'A commit needs a summary' },
    { subject: '', amend: false, staged: 0, allowed: false, label: 'Commit', tip: 'A commit needs a summary' },
  ])('subject $subject, amend $amend, $staged staged: $label', ({ subject, amend, staged, allowed, label, tip }) => {
    expect(commitAllowed(subject, amend, staged)).toBe(allowed);
    expect(submitLabel(amend, staged)).toBe(label);
    expect(submitTooltip(subject, amend, staged)).toBe(tip);
  });

  it.each([
    { name: 'subject only', subject: '  Fix the parser ', body: ' \n ', signOff: false, identity: ada, message: 'Fix the parser' },
    { name: 'with a body', subject: 'Fix', body: '\nIt broke on tabs.\n\nNow it does not.\n', signOff: false, identity: ada, message: 'Fix\n\nIt broke on tabs.\n\nNow it does not.' },
    { name: 'signed off', subject: 'Fix', body: 'Why.', signOff: true, identity: ada, message: 'Fix\n\nWhy.\n\nSigned-off-by: Ada Lovelace <ada@example.com>' },
    { name: 'signed off without a body', subject: 'Fix', body: '', signOff: true, identity: ada, message: 'Fix\n\nSigned-off-by: Ada Lovelace <ada@example.com>' },
    { name: 'sign-off without an e-mail', subject: 'Fix', body: '', signOff: true, identity: { name: 'Ada', email: null }, message: 'Fix' },
    { name: 'sign-off without an identity', subject: 'Fix', body: '', signOff: true, identity: null, message: 'Fix' },
    { name: 'sign-off with an empty name', subject: 'Fix', body: '', signOff: true, identity: { name: '', email: 'a@b' }, message: 'Fix' },
  ])('message, $name', ({ subject, body, signOff, identity, message }) => {
    expect(commitMessage(subject, body, signOff, identity)).toBe(message);
  });

  it.each([
    [ada, true],
    [{ name: 'Ada', email: '' }, false],
    [{ name: null, email: 'a@b' }, false],
    [null, false],
  ])('identity %j complete: %s', (identity, complete) => expect(identityComplete(identity)).toBe(complete));
});

describe('amendFields', () => {
  const head = { summary: 'Add the parser', body: 'It reads tokens.' };
  it.each([
    { name: 'on, blank fields take the last message', on: true, fields: { subject: ' ', body: '\n' }, head, out: { subject: head.summary, body: head.body } },
    { name: 'on, typed subject stays', on: true, fields: { subject: 'Mine', body: '' }, head, out: { subject: 'Mine', body: '' } },
    { name: 'on, typed body stays', on: true, fields: { subject: '', body: 'Mine' }, head, out: { subject: '', body: 'Mine' } },
    { name: 'off, the untouched last message goes', on: false, fields: { subject: head.summary, body: head.body }, head, out: { subject: '', body: '' } },
    { name: 'off, an edited message stays', on: false, fields: { subject: head.summary + '!', body: head.body }, head, out: { subject: head.summary + '!', body: head.body } },
    { name: 'without a last commit nothing changes', on: true, fields: { subject: '', body: '' }, head: null, out: { subject: '', body: '' } },
  ])('$name', ({ on, fields, head: h, out }) => expect(amendFields(on, fields, h)).toEqual(out));
});
