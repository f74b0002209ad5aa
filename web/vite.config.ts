import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import path from 'node:path';

// The six font faces, under the names the style sheet and the program's file
// table know them by (each gets a content hash).
const fontNames: Record<string, string> = {
  'IBM Plex Sans Var-Roman-Latin1.woff2': 'IBMPlexSans-var',
  'IBMPlexSerif-Regular-Latin1.woff2': 'IBMPlexSerif-400',
  'IBMPlexSerif-SemiBold-Latin1.woff2': 'IBMPlexSerif-600',
  'IBMPlexMono-Regular-Latin1.woff2': 'IBMPlexMono-400',
  'IBMPlexMono-Medium-Latin1.woff2': 'IBMPlexMono-500',
  'IBMPlexMono-SemiBold-Latin1.woff2': 'IBMPlexMono-600',
};

const modules = path.resolve(__dirname, 'node_modules');

export default defineConfig({
  plugins: [react()],
  base: '/',
  resolve: {
    alias: {
      '@plex-sans': path.join(modules, '@ibm/plex-sans-variable/fonts/split/woff2'),
      '@plex-serif': path.join(modules, '@ibm/plex-serif/fonts/split/woff2'),
      '@plex-mono': path.join(modules, '@ibm/plex-mono/fonts/split/woff2'),
    },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        inlineDynamicImports: true,
        assetFileNames: (info) => {
          const base = info.name ? path.basename(info.name) : '';
          if (base.endsWith('.css')) return 'assets/index-[hash][extname]';
          const font = fontNames[base];
          return font ? `assets/${font}-[hash][extname]` : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    // Mounting a view in jsdom can take seconds on a busy two-core machine.
    testTimeout: 20000,
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.mjs'],
  },
});
