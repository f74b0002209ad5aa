// One changed file: its status letter, name, folder and line counts. The
// commit detail and the comparison list files with it.
import type { MouseEvent } from 'react';
import type { FileChange } from '../../api';
import { StartCut } from '../../ui/primitives';

const STATUS_LETTER: Record<string, string> = { added: 'A', deleted: 'D', renamed: 'R', copied: 'C', modified: 'M' };

/** The letter shown for a status word; "?" for a word outside the known ones. */
export function statusLetter(status: string): string {
  return Object.prototype.hasOwnProperty.call(STATUS_LETTER, status) ? STATUS_LETTER[status] : '?';
}

/** A path's file name and its folder (up to and including the last "/"). */
export function splitPath(path: string): { name: string; folder: string } {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? { name: path, folder: '' } : { name: path.slice(slash + 1), folder: path.slice(0, slash + 1) };
}

interface Props {
  file: FileChange;
  selected: boolean;
  onSelect: () => void;
  onMenu?: (e: MouseEvent) => void;
}

export function ChangedFileRow({ file, selected, onSelect, onMenu }: Props) {
  const { name, folder } = splitPath(file.path);
  return (
    <button
      type="button"
      className={selected ? 'file selected' : 'file'}
      title={file.path}
      onClick={onSelect}
      onContextMenu={
        onMenu
          ? (e) => {
              e.preventDefault();
              onMenu(e);
            }
          : undefined
      }
    >
      <span className={`status status-${file.status}`} title={file.status}>
        {statusLetter(file.status)}
      </span>
      <span className="file-name">{name}</span>
      <StartCut className="file-dir" text={folder} />
      <span className="count added">{file.additions > 0 ? `+${file.additions}` : ''}</span>
      <span className="count removed">{file.deletions > 0 ? `−${file.deletions}` : ''}</span>
    </button>
  );
}
