// What the browser scripts share: their arguments (the page to open and a
// folder for screenshots) and a headless chromium from the PATH, started
// without the background services that reach out to the network.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { chromium } from 'playwright-core';

export function scriptArguments(script, what) {
  const [url, outDir] = process.argv.slice(2);
  if (!url || !outDir) {
    console.error(`usage: node ${script} <${what}> <output dir>`);
    process.exit(2);
  }
  mkdirSync(outDir, { recursive: true });
  return { url, outDir };
}

export function launchBrowser() {
  const executablePath = execFileSync('which', ['chromium']).toString().trim();
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}
