// The "Keyboard" dialog: the keys of the window, in four sections.
import { Dialog, KeyCap } from '../../ui/primitives';
import { keyCapText, shortcutTable } from './shortcuts';

export function KeyboardDialog({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Keyboard" onClose={onClose} wide>
      <div className="shortcuts">
        {shortcutTable.map((section) => (
          <section key={section.title}>
            <h4>{section.title}</h4>
            {section.rows.map((row) => (
              <div key={row.what} className="shortcut">
                <span className="keys">
                  {row.keys.map((k) => (
                    <KeyCap key={k}>{keyCapText(k)}</KeyCap>
                  ))}
                </span>
                <span className="what">{row.what}</span>
              </div>
            ))}
          </section>
        ))}
      </div>
    </Dialog>
  );
}
