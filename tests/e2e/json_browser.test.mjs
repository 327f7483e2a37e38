// A page that talks JSON to a COBOL program: json-order.html in headless
// Chromium (the system's, found on PATH or given as CHROMIUM) driven by
// playwright-core posts an order with fetch() to jsonorder.cgi
// (tests/cobol/jsonorder.cob), which reads it with CBL_ACCEPT_EXTERNAL and
// answers with cgibind_json_write; the page shows the reply. Run by
// json_browser_test.sh, which starts the web server and sets PAGE_URL and
// SCREENSHOT_DIR; it checks afterwards what the program wrote to standard
// error (the one refusal below).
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

const pageUrl = process.env.PAGE_URL;
const shots = process.env.SCREENSHOT_DIR;
const executablePath = process.env.CHROMIUM;
if (!pageUrl || !shots || !executablePath) {
  throw new Error('PAGE_URL, SCREENSHOT_DIR and CHROMIUM must be set (run json_browser_test.sh)');
}

// What the customer types: non-ASCII text (a character beyond the basic
// plane too), markup characters, quotes.
const typed = {
  customer: 'Zoë <Ōkubo> & "Friends"',
  city: 'København',
  zip: '2100',
  item1: 'Grüner Tee, чай №1',
  qty1: '2',
  item2: '<b>Scones</b> & jam 🍵',
  qty2: '12',
  tags: 'gift, express',
};

let browser;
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
  const context = await browser.newContext({ viewport: { width: 900, height: 1000 } });
  page = await context.newPage();
  page.on('pageerror', (e) => pageErrors.push(String(e)));
});

after(async () => {
  await browser?.close();
});

const shot = (name) => page.screenshot({ path: path.join(shots, name), fullPage: true });

const isOrderPost = (r) => r.url().endsWith('/cgi-bin/jsonorder.cgi') && r.request().method() === 'POST';

// Sends BODY as the page does and returns the reply object the page got.
const sendFromPage = (body) => page.evaluate((b) => send(b), body);

test('an order typed into the page goes out as JSON and comes back shown', async () => {
  await page.goto(pageUrl);
  assert.equal(await page.title(), 'JSON order');
  for (const [id, value] of Object.entries(typed)) await page.locator(`#${id}`).fill(value);
  await shot('json-form-filled.png');
  const [response] = await Promise.all([
    page.waitForResponse(isOrderPost),
    page.getByRole('button', { name: 'Send order' }).click(),
  ]);

  // The request: one JSON object, numbers as numbers.
  const request = response.request();
  assert.equal(request.headers()['content-type'], 'application/json');
  assert.deepEqual(JSON.parse(request.postData()), {
    customer: typed.customer,
    address: { city: typed.city, zip: typed.zip },
    line: [
      { item: typed.item1, qty: 2 },
      { item: typed.item2, qty: 12 },
    ],
    tags: ['gift', 'express'],
  });

  // The reply: the program's whole table, every value as text.
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'application/json; charset=utf-8');
  const want = {
    customer: typed.customer,
    address: { city: typed.city, zip: typed.zip },
    line: [
      { item: typed.item1, qty: '2' },
      { item: typed.item2, qty: '12' },
    ],
    tags: ['gift', 'express'],
    lines: '2',
    pieces: '14',
    status: 'ok',
  };
  assert.deepEqual(await response.json(), want);
  assert.equal((await response.text()).at(-1), '\n', 'the object ends with a line feed');

  // The page shows it, markup characters as text.
  await page.locator('#reply').waitFor();
  assert.equal(await page.locator('#status').textContent(), 'ok');
  assert.equal(await page.locator('#reply-customer').textContent(), typed.customer);
  assert.equal(await page.locator('#reply-city').textContent(), typed.city);
  const rows = await page.locator('#lines tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent)),
  );
  assert.deepEqual(rows, [
    ['1', typed.item1, '2'],
    ['2', typed.item2, '12'],
  ]);
  assert.equal(await page.locator('#lines b').count(), 0, 'markup from a value became an element');
  assert.equal(await page.locator('#summary').textContent(), 'Lines: 2. Pieces: 14.');
  assert.deepEqual(await page.locator('#tags-shown li').allTextContents(), ['gift', 'express']);
  assert.equal(await page.locator('#content-type').textContent(), 'application/json; charset=utf-8');
  assert.equal(await page.locator('#error').textContent(), '');
  await shot('json-reply.png');
});

test('escapes in the body are decoded and the reply escapes what JSON needs', async () => {
  // Written by hand: \u escapes, a surrogate pair, control characters.
  const body =
    '{"customer":"Tab\\there \\"q\\" \\u00e9\\ud83d\\ude00",' +
    '"line":[{"item":"a\\nb\\\\c\\/d","qty":"3"}],"tags":["\\u20ac"]}';
  const order = await sendFromPage(body);
  assert.equal(order.customer, 'Tab\there "q" é😀');
  assert.deepEqual(order.line, [{ item: 'a\nb\\c/d', qty: '3' }]);
  assert.deepEqual(order.tags, ['€']);
  assert.equal(order.pieces, '3');
  assert.equal(await page.locator('#reply-customer').textContent(), 'Tab\there "q" é😀');
});

test('a value longer than its field is cut, never inside a character', async () => {
  // The customer field holds 40 bytes: the 40th is the first byte of "é".
  const long = 'x'.repeat(39) + 'é';
  const order = await sendFromPage(JSON.stringify({ customer: long }));
  assert.equal(order.customer, 'x'.repeat(39));
  assert.equal(order.status, 'ok');
});

test('a body that is not JSON fills no field, and the page still gets JSON', async () => {
  // A comma before the closing brace: refused at byte 18 (the brace).
  const order = await sendFromPage('{"customer":"Ann",}');
  assert.equal(order.status, 'no customer');
  assert.equal(order.customer, '');
  assert.deepEqual(order.line, []);
  assert.equal(await page.locator('#status').textContent(), 'no customer');
  await shot('json-refused.png');
});

test('the page raised no error', () => {
  assert.deepEqual(pageErrors, []);
});
