'use strict';
// The studio's page: plays the clip as a host places it, edits its settings,
// and asks the server (the tool's own commands) for checks and outputs.

const $ = (id) => document.getElementById(id);
const app = {
  session: null, // the open clip: {session, frames, settings, report, module, assembly, files}
  images: [], // one per opened frame (by its index as opened)
  state: null, // {settings, order, exportCharset}: what the outputs are made of
  undo: [], redo: [],
  current: 0, playing: true, speed: 1, lastTick: 0, due: 0,
  saveTo: false,
  problems: {}, // field -> message, from the last check
  blocked: {}, // output -> reason, from the check of the state as it is now
  checkTimer: 0, checkSerial: 0, // a check's answer counts only while its serial is the last one
};
window.studio = app; // for the tests and the benchmark

function clone(v) { return JSON.parse(JSON.stringify(v)); }

function showMessage(text, kind) {
  const box = $('message');
  box.textContent = text || '';
  box.className = kind || 'error';
  box.hidden = !text;
}

async function errorText(res) {
  const text = await res.text();
  try { const j = JSON.parse(text); return j.error || text; } catch (e) { return text || res.statusText; }
}

// ---- opening -----------------------------------------------------------

async function filesOfEntry(entry, out) {
  if (entry.isFile) {
    out.push(await new Promise((ok, fail) => entry.file(ok, fail)));
  } else if (entry.isDirectory) {
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
      if (!batch.length) break;
      for (const e of batch) if (e.isFile) out.push(await new Promise((ok, fail) => e.file(ok, fail)));
    }
  }
}

// A settings file on its own, given to an open clip: applied to it.
async function isSettingsFile(files) {
  if (!app.session || files.length !== 1 || !/\.json$/i.test(files[0].name)) return false;
  try {
    const j = JSON.parse(await files[0].text());
    return !!j && typeof j === 'object' && !Array.isArray(j) && !('frames' in j) && !('meta' in j) && !('modelVersion' in j);
  } catch (e) { return false; }
}

async function applySettingsFile(file) {
  const form = new FormData();
  form.append('file', file, file.name);
  showMessage('Applying ' + file.name + '…', 'info');
  const res = await fetch('/api/s/' + app.session.session + '/apply-settings', { method: 'POST', body: form });
  if (!res.ok) { showMessage(await errorText(res)); return; }
  const body = await res.json();
  const given = body.settings;
  change((s) => {
    // Per-frame values are for the frames as opened: a reordered clip goes
    // back to that order, taking the opened values of what the file leaves out.
    const opened = app.session.frames.map((_, i) => i);
    if ((given.Delay || given.Positions) && JSON.stringify(s.order) !== JSON.stringify(opened)) {
      s.order = opened;
      s.settings.Delay = opened.map((i) => app.session.settings.Delay[i]);
      s.settings.Positions = opened.map((i) => clone(app.session.settings.Positions[i]));
    }
    if (given.Delay) s.settings.Delay = given.Delay;
    if (given.Positions) s.settings.Positions = given.Positions;
    for (const [k, v] of Object.entries(given)) if (k !== 'Delay' && k !== 'Positions') s.settings[k] = v;
  });
  app.current = Math.min(app.current, frameCount() - 1);
  render();
  showMessage('Applied ' + body.file + ' to the clip.' + (body.warnings ? '\n' + body.warnings : ''), 'info');
}

async function openFiles(files, tag, layers) {
  if (!files.length) return;
  if (await isSettingsFile(files)) { applySettingsFile(files[0]); return; }
  const form = new FormData();
  for (const f of files) form.append('file', f, f.name);
  if (tag) form.append('tag', tag);
  for (const l of layers || []) form.append('layer', l);
  showMessage('Opening ' + (files.length === 1 ? files[0].name : files.length + ' files') + '…', 'info');
  app.openStarted = performance.now();
  let res;
  try {
    res = await fetch('/api/open', { method: 'POST', body: form });
  } catch (e) {
    showMessage('The studio does not answer: ' + e.message);
    return;
  }
  const text = await res.text();
  let body;
  try { body = JSON.parse(text); } catch (e) { body = { error: text }; }
  if (!res.ok) {
    showMessage(body.error || text);
    if (body.report) showReport(body.report, null);
    return;
  }
  app.lastFiles = files;
  loaded(body);
}

function loaded(body) {
  showMessage('');
  app.session = body;
  app.images = body.frames.map((f, i) => {
    const img = new Image();
    img.decoding = 'sync';
    img.src = '/api/s/' + body.session + '/bitmap/' + i;
    img.onload = () => draw();
    return img;
  });
  const s = clone(body.settings);
  s.Company = s.Company || '';
  s.Copyright = s.Copyright || '';
  app.state = { settings: s, order: body.frames.map((_, i) => i), exportCharset: '' };
  app.undo = []; app.redo = [];
  app.current = 0; app.due = 0; app.playing = true;
  $('welcome').hidden = true;
  $('editor').hidden = false;
  $('source').textContent = describe(body);
  $('native-box').hidden = !body.assembly;
  $('result').textContent = '';
  $('tag-box').hidden = !(body.files || []).some((n) => /\.json$/i.test(n)) || body.module || !!body.artwork;
  showArtwork(body.artwork);
  showReport(body.report, null);
  showModule(body);
  render();
  // A module's own checks stay until it is edited; frames are checked as built.
  if (!body.module) scheduleCheck(0);
}

// An Aseprite or Piskel file: its tags and layers to choose from; the choice
// reopens it with --tag and --only-layer, as pack would be given them.
function artworkLayers(artwork) {
  const path = [];
  const hiddenAbove = [];
  return artwork.layers.map((l) => {
    path.length = l.level; hiddenAbove.length = l.level;
    const shown = l.visible && !hiddenAbove.some((h) => h);
    const entry = { name: path.concat(l.name).join('/'), type: l.type, level: l.level, shown, own: l };
    path.push(l.name); hiddenAbove.push(!l.visible);
    return entry;
  });
}

function showArtwork(artwork) {
  $('artwork-box').hidden = !artwork;
  if (!artwork) return;
  $('artwork-kind').textContent = artwork.kind || 'Drawing file';
  const tags = $('artwork-tag');
  tags.textContent = '';
  tags.append(new Option('every frame', ''));
  for (const t of artwork.tags) tags.append(new Option(t.name + ' (frames ' + t.from + '–' + t.to + ', ' + t.direction + ')', t.name));
  tags.value = artwork.tag || '';
  $('artwork-tag-row').hidden = !artwork.tags.length;
  const list = $('artwork-layers');
  list.textContent = '';
  const chosen = artwork.onlyLayers || [];
  for (const l of artworkLayers(artwork)) {
    const li = document.createElement('li');
    li.style.paddingLeft = (l.level * 1.2) + 'em';
    const label = document.createElement('label');
    if (l.type === 'image') {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.dataset.layer = l.name;
      box.dataset.shown = l.shown ? '1' : '';
      box.checked = chosen.length ? chosen.includes(l.name) : l.shown;
      label.append(box, ' ');
    }
    label.append(l.own.name + (l.type === 'image' ? '' : ' (' + l.type + ')') +
      (l.own.opacity < 255 ? ' · opacity ' + l.own.opacity : '') + (l.own.visible ? '' : ' · hidden'));
    li.append(label);
    list.append(li);
  }
}

function reopenArtwork() {
  if (!app.lastFiles) return;
  const boxes = [...document.querySelectorAll('#artwork-layers input[data-layer]')];
  const asDrawn = boxes.every((b) => b.checked === !!b.dataset.shown);
  const layers = asDrawn ? [] : boxes.filter((b) => b.checked).map((b) => b.dataset.layer);
  if (!asDrawn && !layers.length) { showMessage('Choose at least one layer.'); return; }
  openFiles(app.lastFiles, $('artwork-tag').value, layers);
}

function describe(body) {
  const files = body.files || [];
  const what = (body.description || '').trim();
  const named = body.frames.filter((f) => f.file).map((f) => f.file);
  const list = named.length > 1 ? named.length + ' PNG files, in this order: ' + named.join(', ') : files.join(', ');
  return (body.module ? body.report.kind + ' ' : '') + (list || '') + (what ? ' — ' + what : '');
}

// ---- editing -----------------------------------------------------------

function delays() { return app.state.settings.Delay; }
function positions() { return app.state.settings.Positions; }
function frameCount() { return app.state.order.length; }

// Every change goes through here: one undo step each.
function change(fn, coalesce) {
  const before = JSON.stringify(app.state);
  fn(app.state);
  if (JSON.stringify(app.state) === before) return;
  if (!(coalesce && app.lastCoalesce === coalesce)) app.undo.push(before);
  app.lastCoalesce = coalesce || null;
  app.redo = [];
  render();
  scheduleCheck();
}

function undoRedo(from, to) {
  if (!from.length) return;
  to.push(JSON.stringify(app.state));
  app.state = JSON.parse(from.pop());
  app.lastCoalesce = null;
  app.current = Math.min(app.current, frameCount() - 1);
  render();
  scheduleCheck();
}

function intOf(input) {
  const v = input.value.trim();
  return /^-?\d+$/.test(v) ? Number(v) : null;
}

function bindNumber(id, apply) {
  $(id).addEventListener('input', () => {
    const v = intOf($(id));
    if (v !== null) change((s) => apply(s, v), id);
  });
}

function moveFrame(from, to) {
  change((s) => {
    for (const list of [s.order, s.settings.Delay, s.settings.Positions]) {
      const [item] = list.splice(from, 1);
      list.splice(to, 0, item);
    }
  });
  app.current = to;
  render();
}

function setupEditing() {
  $('name').addEventListener('input', () => change((s) => { s.settings.Name = $('name').value; }, 'name'));
  $('company').addEventListener('input', () => change((s) => { s.settings.Company = $('company').value; }, 'company'));
  $('copyright').addEventListener('input', () => change((s) => { s.settings.Copyright = $('copyright').value; }, 'copyright'));
  $('charset').addEventListener('input', () => change((s) => { s.exportCharset = $('charset').value.trim(); }, 'charset'));
  bindNumber('canvas-w', (s, v) => { s.settings.Canvas[0] = v; });
  bindNumber('canvas-h', (s, v) => { s.settings.Canvas[1] = v; });
  bindNumber('layer', (s, v) => { s.settings.Layer = v; });
  bindNumber('repeat-x', (s, v) => { s.settings.Repeat_Offset_X = v; });
  bindNumber('repeat-y', (s, v) => { s.settings.Repeat_Offset_Y = v; });
  bindNumber('pos-x', (s, v) => { s.settings.Positions[app.current][0] = v; });
  bindNumber('pos-y', (s, v) => { s.settings.Positions[app.current][1] = v; });
  bindNumber('sel-delay', (s, v) => { s.settings.Delay[app.current] = v; });
  $('delay-apply').addEventListener('click', () => {
    const v = intOf($('delay-all'));
    if (v === null) { setProblem('delay', 'give the delay as a whole number of milliseconds'); return; }
    change((s) => { s.settings.Delay = s.settings.Delay.map(() => v); });
  });
  $('dup').addEventListener('click', () => {
    const i = app.current;
    change((s) => {
      s.order.splice(i + 1, 0, s.order[i]);
      s.settings.Delay.splice(i + 1, 0, s.settings.Delay[i]);
      s.settings.Positions.splice(i + 1, 0, clone(s.settings.Positions[i]));
    });
    app.current = i + 1;
    render();
  });
  $('remove').addEventListener('click', () => {
    if (frameCount() <= 1) { showMessage('A clip keeps at least one frame.'); return; }
    const i = app.current;
    change((s) => { for (const list of [s.order, s.settings.Delay, s.settings.Positions]) list.splice(i, 1); });
    app.current = Math.min(i, frameCount() - 1);
    render();
  });
  $('left').addEventListener('click', () => { if (app.current > 0) moveFrame(app.current, app.current - 1); });
  $('right').addEventListener('click', () => { if (app.current < frameCount() - 1) moveFrame(app.current, app.current + 1); });
  $('undo').addEventListener('click', () => undoRedo(app.undo, app.redo));
  $('redo').addEventListener('click', () => undoRedo(app.redo, app.undo));
  $('tag-apply').addEventListener('click', () => { if (app.lastFiles) openFiles(app.lastFiles, $('tag').value.trim()); });
  $('artwork-apply').addEventListener('click', reopenArtwork);
  document.addEventListener('keydown', (e) => {
    if (e.target.tagName === 'INPUT' || e.target.tagName === 'SELECT') return;
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z') { e.preventDefault(); undoRedo(e.shiftKey ? app.redo : app.undo, e.shiftKey ? app.undo : app.redo); }
    else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'y') { e.preventDefault(); undoRedo(app.redo, app.undo); }
    else if (e.key === ' ') { e.preventDefault(); togglePlay(); }
    else if (e.key === 'ArrowLeft') step(-1);
    else if (e.key === 'ArrowRight') step(1);
  });
}

// ---- playing -----------------------------------------------------------

function zoom() {
  const z = Number($('zoom').value);
  if (z > 0) return z;
  const [w, h] = app.state.settings.Canvas;
  const box = $('stage-box').getBoundingClientRect();
  return Math.max(1, Math.min(16, Math.floor(Math.min((box.width - 24) / w, 440 / h))));
}

function draw() {
  if (!app.state) return;
  const canvas = $('stage');
  const [w, h] = app.state.settings.Canvas;
  const z = zoom();
  if (canvas.width !== w * z || canvas.height !== h * z) { canvas.width = w * z; canvas.height = h * z; }
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  const bg = $('background').value;
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  if (bg === 'checker') {
    const cell = 8;
    for (let y = 0; y < canvas.height; y += cell)
      for (let x = 0; x < canvas.width; x += cell) {
        ctx.fillStyle = ((x + y) / cell) % 2 ? '#c9ced6' : '#eef0f3';
        ctx.fillRect(x, y, cell, cell);
      }
  } else {
    ctx.fillStyle = bg === 'custom' ? $('background-colour').value : bg;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
  }
  const paint = (i, alpha) => {
    const img = app.images[app.state.order[i]];
    if (!img || !img.complete || !img.naturalWidth) return false;
    const [x, y] = positions()[i];
    ctx.globalAlpha = alpha;
    ctx.drawImage(img, x * z, y * z, img.naturalWidth * z, img.naturalHeight * z);
    ctx.globalAlpha = 1;
    return true;
  };
  const n = frameCount();
  if ($('onion').checked && n > 1) paint((app.current + n - 1) % n, 0.3);
  if (paint(app.current, 1) && app.firstFrameAt === undefined && app.openStarted !== undefined)
    app.firstFrameAt = performance.now() - app.openStarted;
  const d = delays()[app.current];
  $('frame-info').textContent = 'frame ' + (app.current + 1) + ' / ' + n + ' · ' + d + ' ms';
  for (const el of $('timeline').children) el.classList.toggle('current', Number(el.dataset.index) === app.current);
}

function tick(now) {
  requestAnimationFrame(tick);
  if (!app.state) return;
  if (!app.playing) { app.lastTick = now; return; }
  if (!app.lastTick) app.lastTick = now;
  app.due += (now - app.lastTick) * app.speed;
  app.lastTick = now;
  let changed = false;
  // Each frame for its own delay; a slow tab skips frames instead of lagging.
  for (let guard = 0; guard < 1000 && app.due >= Math.max(1, delays()[app.current]); guard++) {
    app.due -= Math.max(1, delays()[app.current]);
    app.current = (app.current + 1) % frameCount();
    changed = true;
  }
  if (changed) { draw(); showFrameFields(); }
}

function togglePlay() {
  app.playing = !app.playing;
  app.due = 0;
  $('play').textContent = app.playing ? '❚❚ Pause' : '▶ Play';
}

function step(by) {
  if (!app.state) return;
  app.playing = true; togglePlay();
  app.current = (app.current + by + frameCount()) % frameCount();
  draw(); showFrameFields();
}

function setupPlayer() {
  $('play').addEventListener('click', togglePlay);
  $('step-back').addEventListener('click', () => step(-1));
  $('step-next').addEventListener('click', () => step(1));
  $('speed').addEventListener('change', () => { app.speed = Number($('speed').value); });
  $('zoom').addEventListener('change', draw);
  $('onion').addEventListener('change', draw);
  $('background').addEventListener('change', () => {
    $('background-colour').hidden = $('background').value !== 'custom';
    draw();
  });
  $('background-colour').addEventListener('input', draw);
  window.addEventListener('resize', draw);
  // Dragging the frame on the canvas moves it, in canvas pixels.
  const canvas = $('stage');
  let drag = null;
  canvas.addEventListener('pointerdown', (e) => {
    if (!app.state) return;
    if (app.playing) togglePlay();
    const [x, y] = positions()[app.current];
    drag = { sx: e.clientX, sy: e.clientY, x, y, key: 'drag' + Date.now() };
    canvas.setPointerCapture(e.pointerId);
  });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const z = zoom() * canvas.getBoundingClientRect().width / canvas.width;
    const dx = Math.round((e.clientX - drag.sx) / z);
    const dy = Math.round((e.clientY - drag.sy) / z);
    change((s) => { s.settings.Positions[app.current] = [drag.x + dx, drag.y + dy]; }, drag.key);
  });
  canvas.addEventListener('pointerup', () => { drag = null; });
  requestAnimationFrame(tick);
}

// ---- showing -----------------------------------------------------------

function showFrameFields() {
  const set = (id, v) => { if (document.activeElement !== $(id)) $(id).value = v; };
  const [x, y] = positions()[app.current];
  set('pos-x', x); set('pos-y', y);
  set('sel-delay', delays()[app.current]);
  $('sel-number').textContent = (app.current + 1) + ' of ' + frameCount();
}

function render() {
  const s = app.state.settings;
  const set = (id, v) => { if (document.activeElement !== $(id)) $(id).value = v; };
  set('name', s.Name); set('company', s.Company); set('copyright', s.Copyright);
  set('charset', app.state.exportCharset);
  set('canvas-w', s.Canvas[0]); set('canvas-h', s.Canvas[1]);
  set('layer', s.Layer); set('repeat-x', s.Repeat_Offset_X); set('repeat-y', s.Repeat_Offset_Y);
  const all = new Set(s.Delay);
  set('delay-all', all.size === 1 ? s.Delay[0] : '');
  $('undo').disabled = !app.undo.length;
  $('redo').disabled = !app.redo.length;
  renderTimeline();
  showFrameFields();
  draw();
}

function renderTimeline() {
  const tl = $('timeline');
  tl.textContent = '';
  app.state.order.forEach((frame, i) => {
    const item = document.createElement('div');
    item.className = 'thumb';
    item.dataset.index = i;
    item.dataset.frame = frame;
    item.dataset.delay = delays()[i];
    item.draggable = true;
    const img = document.createElement('img');
    img.src = app.images[frame].src;
    img.alt = 'frame ' + (i + 1);
    const label = document.createElement('span');
    label.className = 'label';
    label.textContent = (i + 1) + ' · ' + delays()[i] + ' ms';
    const file = app.session.frames[frame].file;
    if (file) item.title = file;
    item.append(img, label);
    item.addEventListener('click', () => { if (app.playing) togglePlay(); app.current = i; draw(); showFrameFields(); });
    item.addEventListener('dragstart', (e) => { e.dataTransfer.setData('text/x-frame', String(i)); });
    item.addEventListener('dragover', (e) => { if (e.dataTransfer.types.includes('text/x-frame')) e.preventDefault(); });
    item.addEventListener('drop', (e) => {
      const from = Number(e.dataTransfer.getData('text/x-frame'));
      e.preventDefault(); e.stopPropagation();
      if (!Number.isNaN(from) && from !== i) moveFrame(from, i);
    });
    tl.append(item);
  });
}

// Each field's problem keeps its line whether it has one or not: an answer
// arriving late must not move the buttons from under the pointer.
function setProblem(field, text) {
  const el = $('problem-' + field);
  if (el) { el.textContent = text || ''; el.title = text || ''; }
}

function listFailure(text) {
  const li = document.createElement('li');
  li.className = 'fail required';
  li.textContent = text;
  $('checks').append(li);
}

// Which field a refusal of `build` is about, by the words it uses.
function fieldOf(text) {
  if (/clip name|the name /i.test(text)) return 'name';
  if (/delay/i.test(text)) return 'delay';
  if (/position|off the canvas|leaves the canvas|on-canvas/i.test(text)) return 'position';
  if (/canvas/i.test(text)) return 'canvas';
  if (/company|copyright|charset|export/i.test(text)) return 'windows';
  return null;
}

function showReport(report, buildError) {
  const list = $('checks');
  list.textContent = '';
  list.classList.remove('stale');
  for (const el of document.querySelectorAll('.problem')) el.classList.remove('stale');
  for (const f of ['name', 'delay', 'canvas', 'position', 'windows']) setProblem(f, app.localProblems && app.localProblems[f]);
  app.blocked = {};
  if (buildError) {
    listFailure(buildError);
    const field = fieldOf(buildError);
    if (field) setProblem(field, buildError);
    app.blocked['build/linux'] = app.blocked['build/windows'] = app.blocked['preview/webp'] = app.blocked['preview/png'] = buildError;
    $('check-state').textContent = 'the module cannot be built';
    updateBlocked();
    return;
  }
  if (!report) { updateBlocked(); return; }
  const rows = [].concat(report.identity || [], report.relations || []);
  let failing = 0;
  for (const r of rows) {
    const li = document.createElement('li');
    li.className = (r.holds ? 'pass' : 'fail') + (r.required ? ' required' : '');
    li.dataset.check = r.name;
    const mark = document.createElement('span');
    mark.className = 'mark';
    mark.textContent = r.holds ? '✓' : (r.required ? '✗' : '!');
    const title = document.createElement('span');
    title.textContent = r.title + (r.detail ? ': ' + r.detail : '');
    li.append(mark, title);
    list.append(li);
    if (!r.holds && r.required) {
      failing++;
      if (r.name === 'on-canvas') setProblem('position', r.title + ': ' + r.detail);
    }
  }
  $('check-state').textContent = failing ? failing + ' required check' + (failing > 1 ? 's' : '') + ' failing' : 'all required checks hold';
  updateBlocked();
}

// What inspect says about an opened module: its identity, version block,
// frame table and bitmaps, as rows.
function factRows(table, rows) {
  table.textContent = '';
  for (const [k, v] of rows) {
    if (v === undefined || v === null || v === '') continue;
    const tr = document.createElement('tr');
    const th = document.createElement('th');
    th.textContent = k;
    const td = document.createElement('td');
    td.textContent = typeof v === 'object' ? JSON.stringify(v) : String(v);
    tr.append(th, td);
    table.append(tr);
  }
}

function showModule(body) {
  $('module-box').hidden = !body.module;
  if (!body.module) return;
  const r = body.report, m = r.module || {};
  factRows($('module-facts'), [['kind', r.kind], ['file', m.fileName], ['clip name', m.name], ['format', m.format],
    ['machine', m.machine], ['SONAME', m.soname], ['needs', (m.needed || []).join(', ')],
    ['exports', m.exports && (m.exports.names || []).map((n) => n.name).join(', ')],
    ['export DLL name code page', m.exports && m.exports.dllNameCharset],
    ['resources', (m.resources || []).map((x) => x.name + ' (' + x.bytes + ' bytes)').join(', ')],
    ['package', r.packageBytes + ' bytes'], ['image set version', r.version]]);
  const v = m.version || {};
  const versionRows = [['version block', v.bytes ? v.bytes + ' bytes' : 'none (a Linux module has none)']];
  if (v.fixed) versionRows.push(['file version', v.fixed.fileVersion], ['product version', v.fixed.productVersion]);
  for (const table of v.stringTables || []) for (const s of table.strings || []) versionRows.push([s.key, s.value]);
  factRows($('version-facts'), versionRows);
  const sizes = {};
  for (const b of r.bitmaps || []) sizes[b.key] = b.width + ' × ' + b.height + ', ' + b.bytes + ' bytes, ' + (b.chunks || []).join(' ');
  factRows($('frame-table'), (r.frames || []).map((f) => ['frame ' + f.frame,
    f.image + ' at ' + f.x + ',' + f.y + ' for ' + f.delay + ' ms — ' + (sizes[f.image] || 'no such bitmap')]));
}

function updateBlocked() {
  if (app.windowsProblem) app.blocked['build/windows'] = app.windowsProblem;
  if (app.nameProblem) for (const k of ['build/linux', 'build/windows', 'settings/json', 'preview/webp', 'preview/png']) app.blocked[k] = app.nameProblem;
  for (const b of document.querySelectorAll('[data-get]')) {
    const why = app.blocked[b.dataset.get];
    b.disabled = !!why && !b.dataset.get.startsWith('native');
    b.title = why || '';
  }
}

// ---- checks --------------------------------------------------------------

async function post(path, body) {
  return fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
}

function payload() {
  const s = clone(app.state.settings);
  if (!s.Company) delete s.Company;
  if (!s.Copyright) delete s.Copyright;
  return { settings: s, order: app.state.order, exportCharset: app.state.exportCharset };
}

// A change makes the last check's answer, and any still on its way, about a
// state that is gone: it no longer blocks an output (the server refuses a bad
// one with the command's words) and its problems stay only as a faded hint.
function scheduleCheck(wait) {
  clearTimeout(app.checkTimer);
  app.checkSerial++;
  app.nameProblem = app.windowsProblem = null;
  app.blocked = {};
  updateBlocked();
  $('checks').classList.add('stale');
  for (const el of document.querySelectorAll('.problem')) el.classList.add('stale');
  $('check-state').textContent = 'checking…';
  app.checkTimer = setTimeout(runCheck, wait === undefined ? 400 : wait);
}

async function runCheck() {
  if (!app.session) return;
  const serial = ++app.checkSerial;
  const s = app.state.settings;
  // The name first: it is checked without building anything.
  const nameRes = await post('/api/name', { name: s.Name, company: s.Company, copyright: s.Copyright, exportCharset: app.state.exportCharset });
  const name = nameRes.ok ? await nameRes.json() : { ok: true };
  if (serial !== app.checkSerial) return;
  app.localProblems = {};
  app.nameProblem = name.ok ? null : name.error;
  app.windowsProblem = name.windows || null;
  if (!name.ok) app.localProblems.name = name.error;
  if (name.windows) app.localProblems.windows = name.windows + ' (the .dll only)';
  if (!name.ok) {
    showReport(null, null);
    listFailure(name.error);
    $('check-state').textContent = 'the name cannot be used';
    return;
  }
  const res = await post('/api/s/' + app.session.session + '/check', payload());
  if (serial !== app.checkSerial) return;
  const body = res.ok ? await res.json() : { error: await errorText(res) };
  showReport(body.report, body.error || null);
}

// ---- outputs -------------------------------------------------------------

// One line, as the problems: what it says must not move what is below it.
function showResult(text) {
  $('result').textContent = text;
  $('result').title = text;
}

async function getResult(what, replace) {
  const save = app.saveTo && $('save-mode').checked;
  const url = '/api/s/' + app.session.session + '/' + what + (save ? '?save=1' + (replace ? '&replace=1' : '') : '');
  showResult('working…');
  let res;
  try {
    res = await post(url, payload());
  } catch (e) {
    showResult('');
    showMessage('The studio does not answer: ' + e.message);
    return;
  }
  if (res.status === 409 && save) {
    const body = await res.json();
    if (body.exists && window.confirm(body.exists + ' is in the save folder already. Replace it?')) return getResult(what, true);
    showResult(body.error || 'not saved');
    return;
  }
  if (!res.ok) { showResult(''); showMessage(await errorText(res)); return; }
  if (save) {
    const body = await res.json();
    showResult('saved ' + body.saved + ' in ' + body.folder);
    return;
  }
  const blob = await res.blob();
  const name = decodeURIComponent(res.headers.get('X-File-Name') || 'out');
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  showResult(name + ' (' + blob.size + ' bytes)');
}

// ---- start -----------------------------------------------------------------

function setupOpening() {
  $('pick-files').addEventListener('change', (e) => { openFiles([...e.target.files]); e.target.value = ''; });
  $('pick-folder').addEventListener('change', (e) => { openFiles([...e.target.files]); e.target.value = ''; });
  let depth = 0;
  window.addEventListener('dragenter', (e) => { if (e.dataTransfer.types.includes('Files')) { depth++; $('drop-cover').hidden = false; } });
  window.addEventListener('dragleave', () => { if (--depth <= 0) { depth = 0; $('drop-cover').hidden = true; } });
  window.addEventListener('dragover', (e) => { if (e.dataTransfer.types.includes('Files')) e.preventDefault(); });
  window.addEventListener('drop', async (e) => {
    if (!e.dataTransfer.types.includes('Files')) return;
    e.preventDefault();
    depth = 0; $('drop-cover').hidden = true;
    const files = [];
    const items = [...e.dataTransfer.items].map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
    if (items.length) { for (const entry of items) await filesOfEntry(entry, files); }
    else files.push(...e.dataTransfer.files);
    openFiles(files);
  });
  for (const b of document.querySelectorAll('[data-get]')) b.addEventListener('click', () => getResult(b.dataset.get));
  $('quit').addEventListener('click', async () => {
    await fetch('/api/quit', { method: 'POST' }).catch(() => {});
    document.body.textContent = 'The studio has stopped. Run vistrelle studio again to go on.';
  });
}

async function start() {
  setupOpening();
  setupEditing();
  setupPlayer();
  const res = await fetch('/api/start');
  if (!res.ok) { showMessage(await errorText(res)); return; }
  const body = await res.json();
  app.saveTo = body.saveTo;
  $('save-box').hidden = !body.saveTo;
  if (body.open && body.open.error) showMessage(body.open.error);
  else if (body.open) loaded(body.open);
}

start();
