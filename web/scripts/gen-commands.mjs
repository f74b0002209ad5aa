// Writes src/generated/commands.ts from the command list in ../app/commands/*.json
// (format: app/gen/README.md): one TypeScript type per record, the maps
// `Records`, `CommandArgs` and `CommandResults`, and `CommandApi`, one async
// wrapper per command that invokes the shell with the command's keys.
//
//   node scripts/gen-commands.mjs [COMMANDS_DIR] [OUT_FILE]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const commandsDir = path.resolve(process.argv[2] ?? path.join(here, '..', '..', 'app', 'commands'));
const outFile = path.resolve(process.argv[3] ?? path.join(here, '..', 'src', 'generated', 'commands.ts'));

// The two records the page sends inside list arguments; the native side
// declares them by hand, so they are not in the list.
const INPUT_RECORDS = {
  FinishedDto: 'export interface FinishedDto {\n  name: string;\n  landedIn: string | null;\n  squashed: boolean;\n}\n',
  RewriteStepInput: 'export interface RewriteStepInput {\n  verb: string;\n  commit: string;\n  message: string | null;\n}\n',
};

export function fieldType(t, where) {
  t = String(t).trim();
  if (t.endsWith('[]')) {
    const inner = fieldType(t.slice(0, -2), where);
    return /[|&]/.test(inner) ? `(${inner})[]` : `${inner}[]`;
  }
  if (t.endsWith('?')) return `${fieldType(t.slice(0, -1), where)} | null`;
  switch (t) {
    case 'string': return 'string';
    case 'bool': return 'boolean';
    case 'u64':
    case 'i64': return 'number';
    case 'json': return 'unknown';
  }
  if (/^[A-Za-z_][A-Za-z0-9_]*$/.test(t)) return t;
  throw new Error(`${where}: unknown field type "${t}"`);
}

// [TypeScript type, optional?, normaliser] of one argument; null for values the
// native side supplies itself.
export function argType(t, where) {
  switch (String(t).trim()) {
    case 'text': return { ts: 'string', optional: false };
    case 'text?': return { ts: 'string | null', optional: true };
    case 'flag': return { ts: 'boolean', optional: false };
    case 'whole': return { ts: 'number', optional: false };
    case 'whole?': return { ts: 'number | null', optional: true };
    case 'text list': return { ts: 'string[]', optional: false };
    case 'number list': return { ts: 'number[]', optional: false };
    case 'FinishedDto list':
      return {
        ts: 'FinishedDto[]', optional: false,
        map: (v) => `${v}.map((b) => ({ name: b.name, landedIn: b.landedIn ?? null, squashed: b.squashed }))`,
      };
    case 'RewriteStepInput list':
      return {
        ts: 'RewriteStepInput[]', optional: false,
        map: (v) => `${v}.map((s) => ({ verb: s.verb, commit: s.commit, message: s.message ?? null }))`,
      };
    case 'object': return { ts: 'Record<string, unknown>', optional: false };
    case 'app':
    case 'watched': return null;
  }
  throw new Error(`${where}: unknown argument type "${t}"`);
}

export function resultType(r, where) {
  r = String(r).trim();
  switch (r) {
    case 'null': return 'null';
    case 'text': return 'string';
    case 'flag': return 'boolean';
    case 'whole': return 'number';
    case 'text list': return 'string[]';
    case 'object': return 'Record<string, unknown>';
    case 'text or null': return 'string | null';
  }
  let m = /^list of ([A-Za-z_][A-Za-z0-9_]*)$/.exec(r);
  if (m) return `${m[1]}[]`;
  m = /^list of ([A-Za-z_][A-Za-z0-9_]*) or null$/.exec(r);
  if (m) return `${m[1]}[] | null`;
  m = /^([A-Za-z_][A-Za-z0-9_]*) or null$/.exec(r);
  if (m) return `${m[1]} | null`;
  if (/^[A-Za-z_][A-Za-z0-9_]*$/.test(r)) return r;
  throw new Error(`${where}: unknown result type "${r}"`);
}

const ident = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const prop = (k) => (ident.test(k) ? k : JSON.stringify(k));
const access = (o, k) => (ident.test(k) ? `${o}.${k}` : `${o}[${JSON.stringify(k)}]`);

export function readList(dir) {
  const files = fs.existsSync(dir)
    ? fs.readdirSync(dir).filter((f) => f.endsWith('.json')).sort()
    : [];
  const commands = [];
  const records = [];
  for (const f of files) {
    const text = fs.readFileSync(path.join(dir, f), 'utf8');
    let part;
    try {
      part = JSON.parse(text);
    } catch (e) {
      throw new Error(`${f}: ${e.message}`);
    }
    for (const c of part.commands ?? []) commands.push({ ...c, file: f });
    for (const r of part.records ?? []) records.push({ ...r, file: f });
  }
  return { commands, records };
}

export function generate({ commands, records }) {
  const out = [];
  out.push('// Generated from app/commands/*.json by scripts/gen-commands.mjs. Do not edit.');
  out.push('/* eslint-disable */');
  if ((commands ?? []).length) out.push("import { invoke } from '../shell';");
  out.push('');

  const recordNames = new Set();
  for (const r of records) {
    const where = `${r.file}: record ${r.name}`;
    if (!ident.test(r.name ?? '')) throw new Error(`${where}: bad record name`);
    if (recordNames.has(r.name)) throw new Error(`${where}: record listed twice`);
    recordNames.add(r.name);
    if (r.custom) {
      if (typeof r.ts !== 'string' || !r.ts.trim()) throw new Error(`${where}: a custom record needs "ts"`);
      out.push(`export type ${r.name} = ${r.ts.trim()};`, '');
      continue;
    }
    out.push(`export interface ${r.name} {`);
    for (const [key, type] of r.fields ?? []) out.push(`  ${prop(key)}: ${fieldType(type, `${where}.${key}`)};`);
    out.push('}', '');
  }
  for (const [name, text] of Object.entries(INPUT_RECORDS)) {
    if (!recordNames.has(name)) out.push(text);
  }

  out.push('/** Every record of the list by name. */');
  out.push('export interface Records {');
  for (const n of recordNames) out.push(`  ${n}: ${n};`);
  out.push('}', '');

  const seen = new Set();
  const api = [];
  const argsMap = [];
  const resultsMap = [];
  for (const c of commands) {
    const where = `${c.file}: command ${c.name}`;
    if (typeof c.name !== 'string' || !/^[a-z][a-z0-9_]*$/.test(c.name)) throw new Error(`${where}: bad command name`);
    if (seen.has(c.name)) throw new Error(`${where}: command listed twice`);
    seen.add(c.name);
    const sends = c.sends ?? {};
    const params = [];
    const body = [];
    for (const [key, type] of c.args ?? []) {
      const at = argType(type, `${where}.${key}`);
      if (!at) continue; // supplied by the native side
      const fixed = Object.prototype.hasOwnProperty.call(sends, key);
      const optional = at.optional || fixed;
      params.push(`${prop(key)}${optional ? '?' : ''}: ${at.ts}`);
      let value = access('args', key);
      if (at.map) value = at.map(value);
      if (optional) value = `${value} ?? ${fixed ? JSON.stringify(sends[key]) : 'null'}`;
      body.push(`${prop(key)}: ${value}`);
    }
    const result = resultType(c.result ?? 'null', where);
    const allOptional = params.every((p) => p.includes('?:'));
    const argsType = params.length ? `{ ${params.join('; ')} }` : 'Record<string, never>';
    argsMap.push(`  ${c.name}: ${argsType};`);
    resultsMap.push(`  ${c.name}: ${result};`);
    const sig = params.length ? `args: ${argsType}${allOptional ? ' = {}' : ''}` : '';
    api.push(
      `  ${c.name}(${sig}): Promise<${result}> {\n` +
        `    return invoke(${JSON.stringify(c.name)}, ${body.length ? `{ ${body.join(', ')} }` : '{}'}) as Promise<${result}>;\n` +
        `  },`,
    );
  }

  out.push('/** The arguments each command wrapper takes. */');
  out.push('export interface CommandArgs {', ...argsMap, '}', '');
  out.push('/** What each command answers. */');
  out.push('export interface CommandResults {', ...resultsMap, '}', '');
  out.push(`export const commandNames: readonly string[] = ${JSON.stringify([...seen])};`, '');
  out.push('/** One wrapper per command: resolves with its result, rejects with its error text. */');
  out.push('export const CommandApi = {', ...api, '};', '');
  return out.join('\n');
}

function main() {
  const text = generate(readList(commandsDir));
  fs.mkdirSync(path.dirname(outFile), { recursive: true });
  let old = null;
  try {
    old = fs.readFileSync(outFile, 'utf8');
  } catch {
    // first run
  }
  if (old !== text) fs.writeFileSync(outFile, text);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main();
  } catch (e) {
    console.error(`gen-commands: ${e.message}`);
    process.exit(1);
  }
}
