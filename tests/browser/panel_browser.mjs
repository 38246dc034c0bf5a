// Drives the web panel in a real headless browser, as a user would:
// open the folder page, watch the recording rows fill in, press "Load" and
// wait for the previews, change two settings through the form, try a value
// out of range and a cleared field, see a preview that cannot be made, open
// a folder that is not there, look at the page on a phone-sized screen, and
// sort a list of clips by its columns, on a desktop and on a phone. Prints one JSON line with what it saw; exits non-zero
// when a step fails.
//
// Usage: node panel_browser.mjs <panel url> <output dir>
import path from 'node:path';
import { launchBrowser, scriptArguments } from './browser_run.mjs';

const { url, outDir } = scriptArguments('panel_browser.mjs', 'panel url');
const report = { url };
const browser = await launchBrowser();

function fail(step, error) {
  report.failed = step;
  report.error = String(error && error.message ? error.message : error);
}

try {
  const page = await browser.newPage({ viewport: { width: 1366, height: 800 } });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(String(e)));
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));

  await page.goto(url, { waitUntil: 'load', timeout: 20000 });
  report.title = await page.title();
  report.listed_recordings = await page.locator('tr.delayedodd, tr.delayedeven').count();

  // Every recording row is replaced by its 14 cells.
  await page.waitForFunction(
    () => document.querySelectorAll('tr[delayedsrc]').length === 0, null, { timeout: 30000 });
  report.recording_rows = await page.locator('tr.loaded').count();
  report.cells_per_row = await page.$$eval('tr.loaded', (rows) => rows.map((r) => r.cells.length));
  report.frames_column = await page.$$eval('tr.loaded', (rows) => rows.map((r) => r.cells[2].textContent));
  report.preview_requests_before_load = requests.filter((p) => p.endsWith('_PREVIEW.gif')).length;
  await page.screenshot({ path: path.join(outDir, 'panel_rows.png'), fullPage: true });

  // "Load" fills in the animated previews.
  await page.click('input[type=button][value=Load]');
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('tr.loaded img')];
    return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
  }, null, { timeout: 60000 });
  report.preview_sizes = await page.$$eval('tr.loaded img', (imgs) => imgs.map((i) => [i.naturalWidth, i.naturalHeight]));
  await page.screenshot({ path: path.join(outDir, 'panel_previews.png'), fullPage: true });

  // Settings through the form: a number field and a choice.
  await page.waitForFunction(() => document.querySelector('#setting-fps').value !== '', null, { timeout: 10000 });
  report.fps_before = await page.inputValue('#setting-fps');
  await page.fill('#setting-fps', '23.976');
  await page.locator('#setting-fps').dispatchEvent('change');
  await page.waitForFunction(() => /^Saved/.test(document.querySelector('#settings-status').textContent), null, { timeout: 10000 });
  await page.selectOption('#setting-badpix', '1');
  await page.waitForFunction(() => /Bad pixels/.test(document.querySelector('#settings-status').textContent), null, { timeout: 10000 });
  // A value out of range: the panel's own text shows, and nothing changes.
  await page.fill('#setting-fps', '5000');
  await page.locator('#setting-fps').dispatchEvent('change');
  await page.waitForFunction(() => document.querySelector('#settings-status').classList.contains('failed'), null, { timeout: 10000 });
  report.refused_text = await page.textContent('#settings-status');
  await page.waitForFunction(() => document.querySelector('#setting-fps').value === '23.976', null, { timeout: 10000 });
  report.refused_beside_field = await page.textContent('#setting-fps + .refusal');
  // A cleared field is refused beside it, and the status line drops the older "Saved".
  await page.fill('#setting-fps', '');
  await page.locator('#setting-fps').dispatchEvent('change');
  await page.waitForFunction(() => /Enter a number/.test(document.querySelector('#setting-fps + .refusal').textContent), null, { timeout: 10000 });
  report.cleared_note = await page.textContent('#setting-fps + .refusal');
  report.cleared_status = await page.textContent('#settings-status');
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('#setting-fps').value === '23.976', null, { timeout: 10000 });
  report.fps_after_reload = await page.inputValue('#setting-fps');
  report.badpix_after_reload = await page.inputValue('#setting-badpix');

  // A recording's own page: its row and its preview.
  const recording = await page.$eval('tr.loaded td a', (a) => a.getAttribute('href'));
  await page.goto(new URL(recording, url).href, { waitUntil: 'load' });
  await page.waitForFunction(() => {
    const img = document.querySelector('hr + img');
    return img && img.complete && img.naturalWidth > 0;
  }, null, { timeout: 30000 });
  report.recording_page_cells = await page.$$eval('.table-wrap > table tr:nth-child(2) td', (tds) => tds.length);
  await page.screenshot({ path: path.join(outDir, 'panel_recording.png'), fullPage: true });

  // A recording whose preview cannot be made says why in its row.
  await page.goto(new URL('/broken/', url).href, { waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelectorAll('tr[delayedsrc]').length === 0, null, { timeout: 30000 });
  await page.click('input[type=button][value=Load]');
  await page.waitForSelector('tr.loaded .preview-failed', { timeout: 30000 });
  report.broken_preview = await page.textContent('tr.loaded .preview-failed');

  // A folder that is not there: its short 404 page, with a way back.
  const missing = await page.goto(new URL('/no/such/folder/', url).href, { waitUntil: 'load' });
  report.missing_folder_status = missing.status();
  report.missing_folder_title = await page.title();
  report.missing_folder_names_it = (await page.textContent('body')).includes('/no/such/folder/');
  report.missing_folder_links_back = await page.locator('a[href="/"]').count();
  await page.screenshot({ path: path.join(outDir, 'panel_missing_folder.png'), fullPage: true });

  // The folder page on a phone: nothing wider than the screen but the table's own scroller.
  const phone = await browser.newPage({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await phone.goto(url, { waitUntil: 'load' });
  await phone.waitForFunction(() => document.querySelectorAll('tr[delayedsrc]').length === 0, null, { timeout: 30000 });
  report.phone_overflow = await phone.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  await phone.screenshot({ path: path.join(outDir, 'panel_phone.png'), fullPage: true });

  // The list of clips sorts by name, and by a column whose head is clicked.
  const names = (p) => p.$$eval('table.listing tr.loaded', (rows) => rows.map((r) => r.cells[0].querySelector('a').textContent));
  await page.goto(new URL('/sorting/', url).href, { waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelectorAll('tr[delayedsrc]').length === 0, null, { timeout: 30000 });
  report.sorted_by_name = await names(page);
  report.durations = await page.$$eval('table.listing tr.loaded', (rows) => rows.map((r) => r.cells[6].textContent));
  const byHead = async (text) => {
    await page.click(`table.listing th:text-is("${text}")`);
    return names(page);
  };
  report.sorted_by_duration = await byHead('Duration');
  report.sorted_by_duration_down = await byHead('Duration');
  report.sorted_by_resolution = await byHead('Resolution');
  report.sorted_by_date = await byHead('Date/Time');
  report.sort_mark = await page.getAttribute('table.listing th[aria-sort]', 'aria-sort');
  await page.click('input[type=button][value=Load]');
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('tr.loaded img')];
    return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0);
  }, null, { timeout: 60000 });
  report.spinners_after_load = await page.locator('td.rendering').count();
  report.favicon = await page.evaluate(async () => {
    const link = document.querySelector('link[rel=icon]');
    const answer = await fetch(link.href);
    return [answer.status, answer.headers.get('content-type')];
  });

  // On a phone the clips show name, preview and duration, the rest behind "Details".
  const small = await browser.newPage({ viewport: { width: 372, height: 800 }, isMobile: true, hasTouch: true });
  await small.goto(new URL('/sorting/', url).href, { waitUntil: 'load' });
  await small.waitForFunction(() => document.querySelectorAll('tr[delayedsrc]').length === 0, null, { timeout: 30000 });
  const shown = (sel) => small.$$eval(sel, (els) => els.filter((e) => getComputedStyle(e).display !== 'none').map((e) => e.textContent.trim()));
  report.phone_heads = await shown('table.listing th');
  report.phone_cells = (await shown('table.listing tr.loaded td')).length / 3;  // per row
  await small.click('table.listing tr.loaded button.details-toggle >> nth=0');
  report.phone_details = await small.textContent('table.listing tr.details');
  report.phone_sorting_overflow = await small.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  await small.screenshot({ path: path.join(outDir, 'panel_phone_clips.png'), fullPage: true });

  report.page_errors = pageErrors;
} catch (e) {
  fail('browser', e);
} finally {
  await browser.close();
}

console.log(JSON.stringify(report));
process.exit(report.failed ? 1 : 0);
