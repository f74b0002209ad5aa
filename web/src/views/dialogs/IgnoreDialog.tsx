// Ignores a file by a chosen pattern and destination, with a live preview.
import { useEffect, useRef, useState } from 'react';
import { api as realApi, type Api } from '../../api';
import type { CandidateDto, PreviewDto } from '../../generated/commands';
import { Dialog } from '../../ui/primitives';
import { trimPattern } from '../ignore/pattern';
import '../ignore/ignore.css';

export interface IgnoreDialogProps {
  path: string;
  file: string;
  busy: boolean;
  onConfirm: (pattern: string, destination: string) => void;
  onClose: () => void;
  /** The reads the dialog makes itself; the page's command wrappers unless given. */
  api?: Pick<Api, 'ignore_candidates' | 'ignore_preview'>;
}

export const PREVIEW_PAUSE = 150;
const HIDDEN_LISTED = 12;
const TRACKED_LISTED = 6;

const kindText: Record<string, string> = {
  file: 'just this file',
  kind: 'every file of this kind, anywhere',
  directory: 'this directory and everything in it',
};

function Listed({ paths, limit }: { paths: string[]; limit: number }) {
  return (
    <ul className="ignore-list">
      {paths.slice(0, limit).map((p) => (
        <li key={p} className="path">
          {p}
        </li>
      ))}
      {paths.length > limit && <li className="ignore-more">and {paths.length - limit} more</li>}
    </ul>
  );
}

export function IgnoreDialog({ path, file, busy, onConfirm, onClose, api = realApi }: IgnoreDialogProps) {
  const [candidates, setCandidates] = useState<CandidateDto[]>([]);
  const [pattern, setPattern] = useState('');
  // Whether the user typed since a candidate was last chosen: late
  // suggestions never overwrite typed text.
  const typed = useRef(false);
  const [destination, setDestination] = useState<'shared' | 'private'>('shared');
  const [preview, setPreview] = useState<PreviewDto | null>(null);

  useEffect(() => {
    let live = true;
    api.ignore_candidates({ file }).then(
      (list) => {
        if (!live) return;
        setCandidates(list);
        if (list.length > 0 && !typed.current) setPattern(list[0].pattern);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [api, file]);

  useEffect(() => {
    if (pattern.trim() === '') {
      setPreview(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      api.ignore_preview({ path, pattern }).then(
        (p) => live && setPreview(p),
        () => live && setPreview(null),
      );
    }, PREVIEW_PAUSE);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [api, path, pattern]);

  const rule = trimPattern(pattern);
  const hidden = preview?.ignored.length ?? 0;
  const tracked = preview?.tracked.length ?? 0;
  return (
    <Dialog title="Ignore" onClose={onClose}>
      <p className="dialog-body">
        A rule for <span className="path">{file}</span>.
      </p>
      <div className="ignore-choices">
        {candidates.map((c) => (
          <button
            key={c.pattern}
            type="button"
            className={c.pattern === pattern ? 'ignore-choice chosen' : 'ignore-choice'}
            aria-pressed={c.pattern === pattern}
            onClick={() => {
              setPattern(c.pattern);
              typed.current = false;
            }}
          >
            <code>{c.pattern}</code>
            <span className="ignore-what">{kindText[c.kind] ?? ''}</span>
          </button>
        ))}
      </div>
      <label className="ignore-pattern field-label">
        Pattern
        <input
          type="text"
          className="mono"
          aria-label="The ignore pattern"
          spellCheck={false}
          value={pattern}
          onChange={(e) => {
            setPattern(e.target.value);
            typed.current = true;
          }}
        />
      </label>
      <div className="ignore-preview" aria-live="polite">
        {!preview ? (
          <p className="ignore-count">Working out what this would hide…</p>
        ) : (
          <>
            <p className="ignore-count">
              {hidden === 0 ? 'Hides nothing that is here now.' : hidden === 1 ? 'Hides 1 file.' : `Hides ${hidden} files.`}
            </p>
            {hidden > 0 && <Listed paths={preview.ignored} limit={HIDDEN_LISTED} />}
            {tracked > 0 && (
              <div className="ignore-tracked">
                <p className="warn">
                  {tracked === 1
                    ? 'Matches 1 file git is already tracking, where the rule does nothing — they stay.'
                    : `Matches ${tracked} files git is already tracking, where the rule does nothing — they stay.`}
                </p>
                <Listed paths={preview.tracked} limit={TRACKED_LISTED} />
              </div>
            )}
          </>
        )}
      </div>
      <fieldset className="ignore-where">
        <legend>Whose rule is this?</legend>
        <label>
          <input type="radio" name="ignore-where" checked={destination === 'shared'} onChange={() => setDestination('shared')} />
          <span>
            <strong>Everybody's</strong> — <code>.gitignore</code>, committed with the repository
          </span>
        </label>
        <label>
          <input type="radio" name="ignore-where" checked={destination === 'private'} onChange={() => setDestination('private')} />
          <span>
            <strong>Just mine</strong> — <code>.git/info/exclude</code>, never committed
          </span>
        </label>
      </fieldset>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button button-primary" disabled={busy || rule === ''} onClick={() => onConfirm(rule, destination)}>
          Ignore
        </button>
      </div>
    </Dialog>
  );
}
