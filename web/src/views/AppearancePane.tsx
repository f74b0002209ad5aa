// The Appearance section of the settings: theme, background and diff options.
import type { DiffOptions, Theme } from '../state/session';

export const themeChoices: { id: Theme; label: string; description: string }[] = [
  { id: 'light', label: 'Light', description: 'Sumi ink on washi.' },
  { id: 'dark', label: 'Dark', description: 'The same hues, inverted.' },
  { id: 'system', label: 'Follow the system', description: 'Changes when your desktop does.' },
];

interface Props {
  theme: Theme;
  diffOptions: DiffOptions;
  texture: boolean;
  onTheme: (t: Theme) => void;
  onDiffOptions: (o: DiffOptions) => void;
  onTexture: (on: boolean) => void;
}

function Tick({ on, label, what, onChange }: { on: boolean; label: string; what: string; onChange: (on: boolean) => void }) {
  return (
    <label className={on ? 'choice on' : 'choice'}>
      <input type="checkbox" checked={on} onChange={(e) => onChange(e.target.checked)} />
      <span className="choice-text">
        <span className="choice-label">{label}</span>
        <span className="choice-what">{what}</span>
      </span>
    </label>
  );
}

export function AppearancePane({ theme, diffOptions, texture, onTheme, onDiffOptions, onTexture }: Props) {
  return (
    <div className="settings-pane">
      <p className="settings-lead">Theme</p>
      <div className="choices" role="radiogroup" aria-label="Theme">
        {themeChoices.map((c) => (
          <label key={c.id} className={theme === c.id ? 'choice on' : 'choice'}>
            <input type="radio" name="theme" checked={theme === c.id} onChange={() => onTheme(c.id)} />
            <span className="choice-text">
              <span className="choice-label">{c.label}</span>
              <span className="choice-what">{c.description}</span>
            </span>
          </label>
        ))}
      </div>
      <p className="settings-lead">Background</p>
      <div className="choices">
        <Tick on={texture} label="Kana behind the window" what="Dim, and stopped when the window is not focused." onChange={onTexture} />
      </div>
      <p className="settings-lead">Diffs — what a file opens as. The controls above a diff still change the one you are looking at.</p>
      <div className="choices">
        <Tick
          on={diffOptions.mode === 'split'}
          label="Side by side"
          what="Better for a rewrite, where a block has been replaced wholesale."
          onChange={(on) => onDiffOptions({ ...diffOptions, mode: on ? 'split' : 'unified' })}
        />
        <Tick
          on={diffOptions.wrap}
          label="Wrap long lines"
          what="Off by default: wrapping breaks the alignment between the two columns of a split."
          onChange={(on) => onDiffOptions({ ...diffOptions, wrap: on })}
        />
        <Tick
          on={diffOptions.ignoreWhitespace}
          label="Hide whitespace-only changes"
          what="A reindent turns a four-line review into a four-hundred line one with the four still in it somewhere."
          onChange={(on) => onDiffOptions({ ...diffOptions, ignoreWhitespace: on })}
        />
      </div>
    </div>
  );
}
