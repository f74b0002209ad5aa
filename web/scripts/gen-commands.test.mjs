import { describe, expect, it } from 'vitest';
import { generate, fieldType, resultType } from './gen-commands.mjs';

describe('command list generator', () => {
  it.each([
    ['string', 'string'],
    ['u64', 'number'],
    ['i64', 'number'],
    ['bool', 'boolean'],
    ['json', 'unknown'],
    ['string?', 'string | null'],
    ['RowDto[]', 'RowDto[]'],
    ['string?[]', '(string | null)[]'],
    ['string[]?', 'string[] | null'],
  ])('field type %s is %s', (t, ts) => {
    expect(fieldType(t, 'x')).toBe(ts);
  });

  it.each([
    ['null', 'null'],
    ['text or null', 'string | null'],
    ['list of TagDto', 'TagDto[]'],
    ['HeadDto or null', 'HeadDto | null'],
    ['list of RegionDto or null', 'RegionDto[] | null'],
    ['text list', 'string[]'],
    ['object', 'Record<string, unknown>'],
  ])('result %s is %s', (r, ts) => {
    expect(resultType(r, 'x')).toBe(ts);
  });

  it('writes records, custom types, and wrappers that send every key', () => {
    const text = generate({
      records: [
        { name: 'TagDto', fields: [['name', 'string'], ['message', 'string?']], file: 'a.json' },
        { name: 'RegionDto', custom: true, ts: "{ kind: 'settled'; lines: string[] }", file: 'a.json' },
      ],
      commands: [
        { name: 'ignore', args: [['path', 'text'], ['pattern', 'text'], ['destination', 'text?']], result: 'null', sends: { destination: 'shared' }, file: 'a.json' },
        { name: 'watch_repository', args: [['app', 'app'], ['watched', 'watched'], ['path', 'text']], result: 'null', file: 'a.json' },
        { name: 'startup_paths', args: [], result: 'text list', file: 'a.json' },
        { name: 'rewrite_apply', args: [['path', 'text'], ['steps', 'RewriteStepInput list']], result: 'text', file: 'a.json' },
      ],
    });
    expect(text).toContain('export interface TagDto {\n  name: string;\n  message: string | null;\n}');
    expect(text).toContain("export type RegionDto = { kind: 'settled'; lines: string[] };");
    expect(text).toContain('destination: args.destination ?? "shared"');
    expect(text).toContain('watch_repository(args: { path: string }): Promise<null>');
    expect(text).toContain('invoke("watch_repository", { path: args.path })');
    expect(text).toContain('startup_paths(): Promise<string[]>');
    expect(text).toContain('message: s.message ?? null');
  });

  it('refuses unknown types and repeated names', () => {
    expect(() => generate({ records: [], commands: [{ name: 'abcd', args: [['x', 'blob']], result: 'null', file: 'f.json' }] })).toThrow(/unknown argument type/);
    expect(() => generate({ records: [], commands: [{ name: 'abcd', args: [], result: 'null', file: 'f.json' }, { name: 'abcd', args: [], result: 'null', file: 'f.json' }] })).toThrow(/listed twice/);
  });
});
