import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { AppearancePane } from './AppearancePane';

describe('AppearancePane', () => {
  it('chooses a theme and changes one diff option at a time', () => {
    const onTheme = vi.fn();
    const onDiffOptions = vi.fn();
    const onTexture = vi.fn();
    render(
      <AppearancePane theme="system" texture diffOptions={{ mode: 'unified', wrap: true, ignoreWhitespace: false }}
        onTheme={onTheme} onDiffOptions={onDiffOptions} onTexture={onTexture} />,
    );
    expect((screen.getByRole('radio', { name: /Follow the system/ }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('radio', { name: /Dark/ }));
    expect(onTheme).toHaveBeenCalledWith('dark');
    fireEvent.click(screen.getByRole('checkbox', { name: /Side by side/ }));
    expect(onDiffOptions).toHaveBeenLastCalledWith({ mode: 'split', wrap: true, ignoreWhitespace: false });
    fireEvent.click(screen.getByRole('checkbox', { name: /Wrap long lines/ }));
    expect(onDiffOptions).toHaveBeenLastCalledWith({ mode: 'unified', wrap: false, ignoreWhitespace: false });
    fireEvent.click(screen.getByRole('checkbox', { name: /Kana behind the window/ }));
    expect(onTexture).toHaveBeenCalledWith(false);
    expect(screen.getByRole('checkbox', { name: /Kana/ }).closest('label')?.className).toBe('choice on');
  });
});
