import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // The page is a single-page app: every unknown path answers with index.html
    // and routing happens in the browser. The backend serves this directory at /
    // and the host embeds it.
    adapter: adapter({
      pages: 'backend/static',
      assets: 'backend/static',
      fallback: 'index.html',
      precompress: false,
      strict: true
    }),
    files: {
      lib: 'web/lib',
      routes: 'web/routes',
      appTemplate: 'web/static/index.html',
      errorTemplate: 'web/static/error.html',
      assets: 'web/static/public',
      hooks: { client: 'web/hooks.client' }
    },
    alias: {
      $static: 'web/static'
    }
  }
};

export default config;
