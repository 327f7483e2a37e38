// The sample application in a real browser: headless Chromium (the one
// installed on the system, found on PATH or given as CHROMIUM) driven by
// playwright-core; then session.cgi, which keeps a name in a cookie and
// redirects after its post. Run by browser_test.sh, which starts the web
// server and sets APP_URL, SESSION_URL and SCREENSHOT_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch (e) {
  console.error('playwright-core is not installed: run npm ci at the top of the source tree');
  throw e;
}

const appUrl = process.env.APP_URL;
const sessionUrl = process.env.SESSION_URL;
const sjisAppUrl = process.env.SJIS_APP_URL;
const shots = process.env.SCREENSHOT_DIR;
const executablePath = process.env.CHROMIUM;
if (!appUrl || !sessionUrl || !sjisAppUrl || !shots || !executablePath) {
  throw new Error('APP_URL, SESSION_URL, SJIS_APP_URL, SCREENSHOT_DIR and CHROMIUM must be set (run browser_test.sh)');
}

// What the customer types: non-ASCII text, markup characters, quotes.
const customer = 'Zoë <Ōkubo> & "Friends"';
const email = 'zoe@example.org';
const lines = [
  { item: 'Grüner Tee, чай №1', qty: '2' },
  { item: '<b>Scones</b> & jam', qty: '12' },
];
const note = 'Ring twice & wait <3\nThe blue door.';

let browser;
let context;
let page;
const pageErrors = [];

before(async () => {
  browser = await chromium.launch({
    executablePath,
    headless: true,
    // No calls home: this machine (and many a CI) has no network.
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
    ],
  });
  context = await browser.newContext({ viewport: { width: 900, height: 1000 } });
  page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
});

after(async () => {
  await browser?.close();
});

const shot = (name) =>
  page.screenshot({ path: path.join(shots, name), fullPage: true });

test('the form page opens empty', async () => {
  await page.goto(appUrl);
  assert.equal(await page.title(), 'Order form');
  assert.equal(await page.locator('p.greeting').textContent(), '');
  assert.equal(await page.locator('#name').inputValue(), '');
  assert.equal(await page.locator('input[name=item]').count(), 5);
  assert.equal(await page.locator('input[name=extra]:checked').count(), 0);
});

test('an order is placed and confirmed', async () => {
  await page.locator('#name').fill(customer);
  await page.locator('#email').fill(email);
  for (const [i, line] of lines.entries()) {
    await page.getByLabel(`Item ${i + 1}`, { exact: true }).fill(line.item);
    await page.getByLabel(`Quantity ${i + 1}`, { exact: true }).fill(line.qty);
  }
  await page.getByLabel('Gift wrap').check();
  await page.getByLabel('Insurance').check();
  await page.locator('#note').fill(note);
  await shot('form-filled.png');
  await Promise.all([page.waitForURL(appUrl), page.getByRole('button', { name: 'Place order' }).click()]);

  assert.equal(await page.title(), 'Order received');
  // Text as typed, markup characters included: escaped on the way, shown
  // as text, never taken as markup.
  assert.equal(await page.locator('#customer').textContent(), customer);
  assert.equal(await page.locator('#name').textContent(), customer);
  assert.equal(await page.locator('#email').textContent(), email);
  // The line break goes out as CR LF and comes back so; the page's parser
  // reads it as one line feed again.
  assert.equal(await page.locator('#note').textContent(), note);
  assert.equal(await page.locator('#items b').count(), 0, 'markup from a value became an element');
  const rows = await page.locator('#items tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent)),
  );
  assert.deepEqual(rows, [
    ['1', lines[0].item, lines[0].qty],
    ['2', lines[1].item, lines[1].qty],
  ]);
  assert.deepEqual(await page.locator('#extras li').allTextContents(), ['gift wrap', 'insurance']);
  assert.equal(await page.locator('#summary').textContent(), 'Lines ordered: 2. Pieces in all: 14.');
  await shot('reply.png');

  const cookies = Object.fromEntries((await context.cookies()).map((c) => [c.name, c]));
  assert.equal(decodeURIComponent(cookies.name.value), customer);
  assert.equal(decodeURIComponent(cookies.email.value), email);
  assert.equal(cookies.name.httpOnly, true);
});

test('the next visit fills the form in from the cookies', async () => {
  await Promise.all([page.waitForURL(appUrl), page.getByRole('link', { name: 'Place another order' }).click()]);
  assert.equal(await page.title(), 'Order form');
  assert.equal(await page.locator('p.greeting').textContent(), 'Welcome back! Your details are filled in.');
  assert.equal(await page.locator('#name').inputValue(), customer);
  assert.equal(await page.locator('#email').inputValue(), email);
  await shot('form-prefilled.png');
});

test('a wrong order comes back with the errors and the values kept', async () => {
  await page.locator('#name').fill('');
  await page.getByLabel('Item 1', { exact: true }).fill('Tea <green>');
  await page.getByLabel('Quantity 1', { exact: true }).fill('a"b');
  await page.getByLabel('Express delivery').check();
  await Promise.all([page.waitForURL(appUrl), page.getByRole('button', { name: 'Place order' }).click()]);

  assert.equal(await page.title(), 'Order form');
  assert.deepEqual(await page.locator('.errors li').allTextContents(), [
    'Please enter your name.',
    'Line 1: the quantity "a"b" is not a whole number from 1 to 999.',
  ]);
  assert.equal(await page.getByLabel('Item 1', { exact: true }).inputValue(), 'Tea <green>');
  assert.equal(await page.getByLabel('Quantity 1', { exact: true }).inputValue(), 'a"b');
  assert.equal(await page.getByLabel('Express delivery').isChecked(), true);
  assert.equal(await page.getByLabel('Gift wrap').isChecked(), false);
  await shot('form-errors.png');
});

test('a name posted is kept in a cookie through a 303 to the page', async () => {
  const visitor = 'Zoë <b> & "O\'Brien"';
  const responses = [];
  page.on('response', (r) => {
    if (r.url().includes('/session.cgi')) responses.push(r);
  });
  await page.goto(sessionUrl);
  assert.equal(await page.title(), 'Session');
  assert.equal(await page.locator('#visitor').textContent(), '');
  await page.locator('#name').fill(visitor);
  await Promise.all([
    page.waitForURL((url) => url.searchParams.has('from')),
    page.getByRole('button', { name: 'Save' }).click(),
  ]);

  // The post was answered 303 with the encoded name in the Location; the
  // browser followed it with a GET.
  const [, posted, followed] = responses;
  assert.equal(posted.request().method(), 'POST');
  assert.equal(posted.status(), 303);
  assert.equal(posted.headers()['content-type'], 'text/html');
  assert.equal(followed.request().method(), 'GET');
  assert.equal(followed.status(), 200);
  assert.equal(followed.headers()['content-type'], 'text/html; charset=utf-8');
  assert.equal(new URL(page.url()).searchParams.get('from'), visitor);

  // The page shows the name from the cookie and from the query, as text.
  assert.equal(await page.locator('#visitor').textContent(), visitor);
  assert.equal(await page.locator('#from').textContent(), visitor);
  assert.equal(await page.locator('#visitor b').count(), 0, 'markup from a value became an element');
  const cookie = (await context.cookies()).find((c) => c.name === 'visitor');
  assert.equal(decodeURIComponent(cookie.value), visitor);
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Lax');
  assert.equal(cookie.path, '/');
  await shot('session.png');

  // The cookie stays: the page again, without the query.
  await page.goto(sessionUrl);
  assert.equal(await page.locator('#visitor').textContent(), visitor);
  assert.equal(await page.locator('#from').textContent(), '');
});

// A Shift_JIS page: a lead byte before a quotation mark is an error to
// the browser's decoder, which then reads the quotation mark by itself. The
// value must stay text inside its attribute: no element from it, no script.
test('markup after a double-byte lead byte stays text on a Shift_JIS page', async () => {
  const payload = '"><img src=x onerror="window.xss=1">';
  const query = 'item=%81' + encodeURIComponent(payload).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16));
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss();
  });
  await page.goto(`${sjisAppUrl}?${query}`);
  assert.equal(await page.title(), 'Order form');
  assert.equal(await page.evaluate(() => document.characterSet), 'Shift_JIS');
  assert.equal(await page.locator('img').count(), 0, 'markup from a value became an element');
  const value = await page.getByLabel('Item 1', { exact: true }).inputValue();
  assert.ok(value.endsWith(payload), `the value came back as ${JSON.stringify(value)}`);
  assert.equal(await page.evaluate(() => window.xss), undefined, 'a script from a value ran');
  assert.deepEqual(dialogs, []);
  await shot('form-sjis.png');
});

test('a CSV file is uploaded: its name, type and content come back', async () => {
  const uploadUrl = new URL('upload.cgi', appUrl).href;
  await page.goto(uploadUrl);
  assert.equal(await page.title(), 'CSV upload');
  const csv = 'item,qty\r\n"Grüner Tee",2\r\n<Scones> & jam,12\r\n';
  await page.getByLabel('CSV file').setInputFiles({
    name: 'stock "May".csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(csv, 'utf8'),
  });
  await page.getByLabel('Note').fill('for the shop');
  await Promise.all([page.waitForURL(uploadUrl), page.getByRole('button', { name: 'Upload' }).click()]);

  // The browser writes the quote of the file name as %22; the library reads
  // it back as the quote.
  assert.equal(await page.locator('#name').textContent(), 'stock "May".csv');
  assert.equal(await page.locator('#type').textContent(), 'text/csv');
  assert.equal(await page.locator('#note').textContent(), 'for the shop');
  // The file's bytes as they were, shown as text (the page's parser reads
  // each CR LF as one line feed).
  assert.equal(await page.locator('#content').textContent(), csv.replace(/\r\n/g, '\n'));
  await shot('upload.png');
});

test('no script errors on any page', () => {
  assert.deepEqual(pageErrors, []);
});
