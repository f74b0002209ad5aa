// The three diff display options: layout, wrapping and hiding white-space-only changes.
import type { DiffOptions } from '../../state/session';
import { Tooltip } from '../../ui/primitives';

export interface DiffControlsProps {
  options: DiffOptions;
  onChange: (options: DiffOptions) => void;
}

export function DiffControls({ options, onChange }: DiffControlsProps) {
  const split = options.mode === 'split';
  const wrapOn = options.wrap || split;
  return (
    <span className="diff-controls">
      <span className="seg" role="group" aria-label="Diff layout">
        <Tooltip label="One column, before and after interleaved">
          <button type="button" className={split ? '' : 'on'} aria-pressed={!split} aria-label="Unified diff"
            onClick={() => onChange({ ...options, mode: 'unified' })}>
            Unified
          </button>
        </Tooltip>
        <Tooltip label="Two columns, before beside after">
          <button type="button" className={split ? 'on' : ''} aria-pressed={split} aria-label="Split diff"
            onClick={() => onChange({ ...options, mode: 'split' })}>
            Split
          </button>
        </Tooltip>
      </span>
      <Tooltip
        label={split ? 'Side by side always wraps' : 'Wrap long lines'}
        detail={split ? 'Each column is half the pane, so a long line has nowhere to scroll to' : 'Off, a long line scrolls sideways and takes the whole diff with it'}
      >
        <button type="button" className={wrapOn ? 'icon-button on' : 'icon-button'} aria-pressed={wrapOn} aria-label="Wrap long lines"
          disabled={split} onClick={() => onChange({ ...options, wrap: !options.wrap })}>
          ↵
        </button>
      </Tooltip>
      <Tooltip label="Hide whitespace-only changes" detail="A reindent turns a four-line review into four hundred">
        <button type="button" className={options.ignoreWhitespace ? 'icon-button on' : 'icon-button'} aria-pressed={options.ignoreWhitespace}
          aria-label="Hide whitespace-only changes" onClick={() => onChange({ ...options, ignoreWhitespace: !options.ignoreWhitespace })}>
          ⎵
        </button>
      </Tooltip>
    </span>
  );
}
