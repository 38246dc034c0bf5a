// Drives the frame viewer of a recording's page in a real headless browser:
// waits for the first frame, scrubs with the keys (arrows, shift+arrow,
// End, Home), switches a correction off and on, turns zebra on, and takes
// desktop and phone screenshots. Prints one JSON line with what it saw;
// exits non-zero when a step fails.
//
// Usage: node frame_viewer_browser.mjs <recording page url> <output dir>
import path from 'node:path';
import { launchBrowser, scriptArguments } from './browser_run.mjs';

const { url, outDir } = scriptArguments('frame_viewer_browser.mjs', 'recording page url');
const report = { url };
const browser = await launchBrowser();

// The frame the image shows once it has loaded, and the time code beside it.
async function shown(page, frame) {
  await page.waitForFunction((f) => {
    const img = document.querySelector('#view-image');
    const where = document.querySelector('#view-where');
    return img && img.getAttribute('data-frame') === String(f) && img.complete && img.naturalWidth > 0 &&
      where && where.textContent.startsWith('Frame ' + f + ' ');
  }, frame, { timeout: 20000 });
  return page.$eval('#view-where', (w) => w.getAttribute('data-time-code'));
}

try {
  const page = await browser.newPage({ viewport: { width: 1366, height: 900 } });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  await page.goto(url, { waitUntil: 'load', timeout: 20000 });
  await page.waitForSelector('#viewer[data-ready=true]', { timeout: 20000 });
  report.first_time_code = await shown(page, 0);
  report.image_size = await page.$eval('#view-image', (i) => [i.naturalWidth, i.naturalHeight]);
  report.facts = await page.$$eval('#view-facts dt', (dts) => dts.map((d) => d.textContent));
  report.counts_rows = await page.locator('#view-counts tr[data-channel]').count();

  await page.locator('body').click({ position: { x: 5, y: 5 } });
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  report.after_three_right = await shown(page, 3);
  await page.keyboard.press('Shift+ArrowRight');
  report.after_shift_right = await shown(page, 28);
  await page.keyboard.press('End');
  report.at_end = await shown(page, 39);
  await page.keyboard.press('ArrowRight');
  report.past_end = await shown(page, 39);
  await page.keyboard.press('Home');
  report.at_home = await shown(page, 0);
  await page.screenshot({ path: path.join(outDir, 'viewer_desktop.png'), fullPage: true });

  // Before / after: the frame without bad-pixel repair, then with it again.
  report.compare_buttons = await page.$$eval('#view-compare button', (bs) => bs.map((b) => b.getAttribute('data-without')));
  await page.click('#view-compare button[data-without=badpix]');
  await page.waitForFunction(() => /without=badpix/.test(document.querySelector('#view-image').getAttribute('src') || ''), null, { timeout: 20000 });
  report.without_pressed = await page.getAttribute('#view-compare button[data-without=badpix]', 'aria-pressed');
  await page.click('#view-compare button[data-without=badpix]');
  await page.waitForFunction(() => !/without=/.test(document.querySelector('#view-image').getAttribute('src') || ''), null, { timeout: 20000 });

  await page.check('#view-zebra');
  await page.waitForFunction(() => /zebra=1/.test(document.querySelector('#view-image').getAttribute('src') || ''), null, { timeout: 20000 });
  await page.screenshot({ path: path.join(outDir, 'viewer_zebra.png'), fullPage: true });

  const phone = await browser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await phone.goto(url, { waitUntil: 'load' });
  await phone.waitForSelector('#viewer[data-ready=true]', { timeout: 20000 });
  await shown(phone, 0);
  report.phone_overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  report.phone_image_width = await phone.$eval('#view-image', (i) => i.getBoundingClientRect().width);
  await phone.screenshot({ path: path.join(outDir, 'viewer_phone.png'), fullPage: true });
  report.page_errors = pageErrors;
} catch (e) {
  report.failed = 'browser';
  report.error = String(e && e.message ? e.message : e);
} finally {
  await browser.close();
}

console.log(JSON.stringify(report));
process.exit(report.failed ? 1 : 0);
