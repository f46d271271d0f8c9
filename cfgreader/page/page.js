// SPDX-License-Identifier: MIT
// The page of a domain, built in the browser from the data the page holds:
// the header with the boards, the tree, the search, the panel of the
// selected node with where each value comes from, and on a page of two
// trees the change list.  Every text of the domain goes into the page as a
// text node or an attribute value, never as markup.  The tree draws a
// node's children when it is opened, a chunk at a time, and the search runs
// over the data, so that a domain of 100,000 siblings stays usable.
'use strict';
(() => {
  performance.mark('page-start');

  const CHUNK = 200;  // children, matches or changes drawn at a time
  const READS_SHOWN = 20;  // answers shown under an event, as --why shows them
  const SVG = 'http://www.w3.org/2000/svg';

  // An element with its attributes (null and false leave one out) and its
  // children; a string child becomes a text node.
  function el(tag, attrs, ...kids) {
    const e = document.createElement(tag);
    setAttrs(e, attrs);
    for (const k of kids)
      if (k !== null && k !== undefined) e.append(k);
    return e;
  }
  function setAttrs(e, attrs) {
    if (!attrs) return;
    for (const [k, v] of Object.entries(attrs))
      if (v !== null && v !== undefined && v !== false) e.setAttribute(k, v === true ? '' : String(v));
  }
  function svgEl(tag, attrs) {
    const e = document.createElementNS(SVG, tag);
    setAttrs(e, attrs);
    return e;
  }
  function data(id) {
    const e = document.getElementById(id);
    return e ? JSON.parse(e.textContent) : null;
  }

  const domain = data('domain') || {};
  const facts = data('page') || {};
  const changeDoc = data('changes');
  const diff = facts.diff || null;

  // ---- the nodes ----------------------------------------------------------

  // One record a node: its document, its parent and children, and what a
  // page of two trees says of it.
  const byPath = new Map();
  const all = [];
  function makeRec(doc, parent, removed) {
    const rec = {
      doc, parent, kids: [], removed,
      path: doc.path,
      name: doc.name === null ? '(null)' : doc.name,
      change: removed ? 'remove' : null,
      relabel: null,  // {old, new}
      propChanges: null,  // key -> {op, old, new}
      removedProps: null,  // [{key, value, after}]
      open: false,
      hay: null,
    };
    byPath.set(rec.path, rec);
    all.push(rec);
    // Nested as deep as the tree, which cfgreader bounds.
    for (const c of doc.children || []) rec.kids.push(makeRec(c, rec, removed));
    return rec;
  }
  const root = domain.tree ? makeRec(domain.tree, null, false) : null;
  if (root) root.open = true;

  // The changes: what was removed goes back where it stood, each node and
  // property that changed says how.
  const changes = changeDoc ? changeDoc.changes : [];
  if (changeDoc) {
    const placed = new Map();
    for (const p of diff ? diff.placed : []) placed.set(p.path + '\u0000' + (p.key === null ? '' : p.key), p.after);
    const placeOf = (path, key) => placed.get(path + '\u0000' + (key === null ? '' : key));
    for (const c of changes) {
      if (c.key === null && c.op === 'remove' && c.node) {
        const parentPath = parentOf(c.path);
        const parent = parentPath === null ? null : byPath.get(parentPath);
        if (!parent) continue;
        const rec = makeRec(c.node, parent, true);
        const after = placeOf(c.path, null);
        const at = after ? parent.kids.findIndex(k => k.path === after) + 1 : 0;
        parent.kids.splice(at, 0, rec);
        continue;
      }
      const rec = byPath.get(c.path);
      if (!rec) continue;
      if (c.key === null && c.op === 'add') {
        for (const r of subtree(rec)) r.change = 'add';
        continue;
      }
      if (!rec.change) rec.change = 'change';
      if (c.op === 'relabel') {
        rec.relabel = {old: c.old, new: c.new};
      } else if (c.op === 'remove') {
        (rec.removedProps = rec.removedProps || []).push({key: c.key, value: c.old, after: placeOf(c.path, c.key)});
      } else {
        (rec.propChanges = rec.propChanges || new Map()).set(c.key, {op: c.op, old: c.old, new: c.new});
      }
    }
  }
  function subtree(rec) {
    const out = [];
    const walk = r => { out.push(r); r.kids.forEach(walk); };
    walk(rec);
    return out;
  }
  // The path of a node's parent: its path up to the last '/' that no
  // backslash escapes; null for the root.
  function parentOf(path) {
    let cut = -1;
    for (let i = 0; i < path.length; i++) {
      if (path[i] === '\\') i++;
      else if (path[i] === '/') cut = i;
    }
    return cut > 0 ? path.slice(0, cut) : null;
  }

  // A node's properties as shown: the later tree's, each with its change,
  // and those it lost where they stood.
  function propsOf(rec) {
    const list = Object.entries(rec.doc.props || {}).map(([key, value]) => ({key, value, change: null, old: null}));
    if (rec.removed) for (const p of list) p.change = 'remove';
    if (rec.change === 'add') for (const p of list) p.change = 'add';
    if (rec.propChanges)
      for (const p of list) {
        const c = rec.propChanges.get(p.key);
        if (c) { p.change = c.op; p.old = c.old; }
      }
    for (const r of rec.removedProps || []) {
      const at = r.after === null ? 0 : list.findIndex(p => p.key === r.after) + 1;
      list.splice(at, 0, {key: r.key, value: r.value, change: 'remove', old: null});
    }
    return list;
  }

  // ---- the address ----------------------------------------------------------

  // A path in the address's fragment: percent-encoded where a URL needs it,
  // the characters a fragment may hold as they are.
  function encodePath(path) {
    return encodeURIComponent(path).replace(/%(2F|3A|40|2C|3B|3D|24|26|2B)/g,
                                            (m, hex) => String.fromCharCode(parseInt(hex, 16)));
  }
  function pathOfHash() {
    const h = location.hash;
    if (!h || h === '#') return null;
    try {
      return decodeURIComponent(h.slice(1));
    } catch (e) {
      return h.slice(1);
    }
  }
  function link(path, ...kids) {
    return el('a', {href: '#' + encodePath(path)}, ...kids);
  }

  // ---- the picture -----------------------------------------------------------

  // Tab reaches one part of the picture, the one last focused or selected;
  // the arrow keys move among the parts in the order the picture has them.
  const picture = document.getElementById('picture');
  const parts = new Map();  // path -> drawn part
  const partList = [...picture.querySelectorAll('[data-path]')];
  for (const g of partList) {
    if (!parts.has(g.dataset.path)) parts.set(g.dataset.path, g);
    g.setAttribute('tabindex', '-1');
  }
  let partRoving = partList[0] || null;
  if (partRoving) partRoving.setAttribute('tabindex', '0');
  function rovePart(g) {
    if (!g || g === partRoving) return;
    if (partRoving) partRoving.setAttribute('tabindex', '-1');
    partRoving = g;
    g.setAttribute('tabindex', '0');
  }
  // The part a node is drawn as, else the nearest drawn ancestor's.
  function drawnAs(rec) {
    for (let r = rec; r; r = r.parent) {
      const g = parts.get(r.path);
      if (g) return {g, own: r === rec};
    }
    return null;
  }
  const partOf = g => g && g.closest('[data-path]');
  picture.addEventListener('click', e => {
    const g = partOf(e.target);
    const rec = g && byPath.get(g.dataset.path);
    if (rec) select(rec);
  });
  picture.addEventListener('focusin', e => rovePart(partOf(e.target)));
  picture.addEventListener('keydown', e => {
    const g = partOf(e.target);
    if (!g) return;
    const at = partList.indexOf(g);
    let to = null;
    switch (e.key) {
    case 'Enter': case ' ': {
      const rec = byPath.get(g.dataset.path);
      if (rec) select(rec);
      break;
    }
    case 'ArrowRight': case 'ArrowDown': to = partList[at + 1]; break;
    case 'ArrowLeft': case 'ArrowUp': to = partList[at - 1]; break;
    case 'Home': to = partList[0]; break;
    case 'End': to = partList[partList.length - 1]; break;
    default: return;
    }
    e.preventDefault();
    if (to) {
      rovePart(to);
      to.focus();
    }
  });

  // ---- the header -------------------------------------------------------------

  const conditions = new Map((facts.conditions || []).map(c => [c.name, c]));
  function shownName() {
    return domain.banner || domain.platform || (root ? root.name : 'an empty domain');
  }
  document.title = shownName() + ' \u2014 cfgreader';

  // The boards as --short lists them: each board(N) below a slot(N) of the
  // root, a value it lacks shown as '-'.
  function boardRows() {
    const rows = [];
    if (!root) return rows;
    const numberIn = name => {
      const open = name.indexOf('('), close = name.lastIndexOf(')');
      return open < 0 || close < open ? '-' : name.slice(open + 1, close);
    };
    const value = (rec, key) => {
      const v = (rec.doc.props || {})[key];
      return v === undefined || v === '' ? '-' : v;
    };
    for (const slot of root.kids) {
      if (!slot.name.startsWith('slot(')) continue;
      for (const b of slot.kids) {
        if (!b.name.startsWith('board(')) continue;
        const leds = b.kids.filter(c => c.name.startsWith('led('))
                           .map(c => numberIn(c.name) + ':' + value(c, 'state')).join(' ');
        rows.push({rec: b, num: numberIn(b.name), label: value(b, 'label_name'), type: value(b, 'type'),
                   condition: value(b, 'condition'), memory: value(b, 'memory_size'), leds: leds || '-'});
      }
    }
    return rows;
  }
  function conditionCell(word) {
    const style = conditions.get(word);
    const td = el('td', {class: 'condition'});
    if (style) {
      const sw = svgEl('svg', {class: 'swatch', width: 14, height: 14, viewBox: '0 0 14 14', 'aria-hidden': 'true', focusable: 'false'});
      sw.append(svgEl('rect', {x: 1, y: 1, width: 12, height: 12, rx: 3, fill: style.fill, stroke: '#333333'}));
      td.append(sw, ' ', el('span', {class: 'word'}, word));
      if (style.title) td.append(' ', el('span', {class: 'meaning'}, style.title));
    } else {
      td.append(el('span', {class: 'word'}, word));
    }
    return td;
  }
  function buildHeader() {
    const top = document.getElementById('top');
    top.append(el('h1', null, shownName()));
    const dl = el('dl', {class: 'facts'});
    for (const [term, v] of [['Platform', domain.platform], ['Banner', domain.banner], ['Clock', domain.clock]])
      dl.append(el('dt', null, term), el('dd', null, v === null || v === undefined ? '(none)' : v));
    top.append(dl);
    if (diff) top.append(el('p', {class: 'sides'}, 'Changes from ', el('code', null, diff.from), ' to ', el('code', null, diff.to), ': ' + changes.length + (changes.length === 1 ? ' change' : ' changes')));
    const rows = boardRows();
    const table = el('table', {class: 'boards'}, el('caption', null, 'Boards'));
    const head = el('tr');
    for (const h of ['Board', 'Label', 'Type', 'Condition', 'Memory', 'LEDs']) head.append(el('th', {scope: 'col'}, h));
    table.append(el('thead', null, head));
    const body = el('tbody');
    for (const r of rows) {
      const tr = el('tr', {'data-change': r.rec.change});
      tr.append(el('td', null, r.num), el('td', null, link(r.rec.path, r.label)), el('td', null, r.type),
                conditionCell(r.condition), el('td', null, r.memory), el('td', null, r.leds));
      body.append(tr);
    }
    if (!rows.length) body.append(el('tr', null, el('td', {colspan: 6}, 'No board is shown.')));
    table.append(body);
    top.append(table);
  }

  // ---- the tree ----------------------------------------------------------------

  const main = document.getElementById('main');
  const panes = el('div', {id: 'panes'});
  const treePane = el('section', {id: 'tree-pane', 'aria-label': 'Device tree'});
  const searchBox = el('input', {type: 'search', id: 'search', autocomplete: 'off', spellcheck: 'false',
                                 placeholder: 'a name, a property or a value'});
  const count = el('output', {id: 'count', for: 'search', 'aria-live': 'polite'});
  const tree = el('ul', {role: 'tree', id: 'tree', 'aria-label': 'Device tree'});
  treePane.append(el('h2', null, 'Tree'), el('div', {class: 'search'}, el('label', {for: 'search'}, 'Search'), searchBox, count), tree);
  const panel = el('section', {id: 'panel', 'aria-label': 'Selected node'});
  panes.append(treePane, panel);
  main.append(panes);

  let filter = null;  // the search in force: {text, matches, shown, closed, kids}
  let selected = null;
  const itemOf = new Map();  // node -> its drawn tree item

  function isOpen(rec) {
    return filter ? !filter.closed.has(rec) : rec.open;
  }
  function kidsOf(rec) {
    if (!filter) return rec.kids;
    let k = filter.kids.get(rec);
    if (!k) filter.kids.set(rec, k = rec.kids.filter(c => filter.shown.has(c)));
    return k;
  }

  function treeItem(rec, level, pos, size) {
    const li = el('li', {role: 'treeitem', 'data-path': rec.path, 'aria-level': level, 'aria-posinset': pos,
                         'aria-setsize': size, 'aria-selected': rec === selected ? 'true' : 'false',
                         tabindex: '-1', 'data-change': rec.change});
    li.cfgNode = rec;
    const kids = kidsOf(rec);
    const row = el('div', {class: 'row'});
    if (filter && filter.matches.has(rec)) row.classList.add('match');
    row.append(el('span', {class: kids.length ? 'twisty' : 'twisty leaf', 'aria-hidden': 'true'}));
    row.append(el('span', {class: 'name'}, rec.name));
    if (rec.relabel) {
      row.append(' ', el('span', {class: 'label', 'data-change': 'change'}, '<' + (rec.relabel.old === null ? '(none)' : rec.relabel.old) + '> \u2192 <' + (rec.relabel.new === null ? '(none)' : rec.relabel.new) + '>'));
    } else if (rec.doc.label !== null && rec.doc.label !== undefined) {
      row.append(' ', el('span', {class: 'label'}, '<' + rec.doc.label + '>'));
    }
    const props = el('span', {class: 'props'});
    for (const p of propsOf(rec))
      props.append(el('span', {class: 'prop', 'data-change': p.change}, el('span', {class: 'key'}, p.key), '=', valueText(p)), ' ');
    row.append(' ', props);
    li.append(row);
    itemOf.set(rec, li);
    if (kids.length) {
      li.setAttribute('aria-expanded', isOpen(rec) ? 'true' : 'false');
      if (isOpen(rec)) li.append(childGroup(rec, level + 1));
    }
    return li;
  }
  function valueText(p) {
    return p.change === 'change' ? '"' + p.old + '" \u2192 "' + p.value + '"' : '"' + p.value + '"';
  }
  function childGroup(rec, level) {
    const ul = el('ul', {role: 'group'});
    ul.cfgNode = rec;
    ul.cfgDrawn = 0;
    drawMore(ul, level);
    return ul;
  }
  // The next chunk of a group's children, and an item to draw the chunk
  // after it while more remain.
  function drawMore(ul, level, upTo) {
    const rec = ul.cfgNode, kids = kidsOf(rec);
    const more = ul.lastElementChild && ul.lastElementChild.classList.contains('more') ? ul.lastElementChild : null;
    if (more) more.remove();
    const end = Math.min(kids.length, Math.max(ul.cfgDrawn + CHUNK, upTo === undefined ? 0 : upTo + 1));
    const frag = document.createDocumentFragment();
    for (let i = ul.cfgDrawn; i < end; i++) frag.append(treeItem(kids[i], level, i + 1, kids.length));
    ul.append(frag);
    ul.cfgDrawn = end;
    if (end < kids.length) {
      const left = kids.length - end;
      const item = el('li', {role: 'treeitem', class: 'more', 'aria-level': level, tabindex: '-1', 'aria-selected': 'false'},
                      'Show ' + Math.min(CHUNK, left) + ' more (' + left + ' not shown)');
      item.cfgMore = ul;
      ul.append(item);
    }
    return more;
  }
  function levelOf(li) {
    return Number(li.getAttribute('aria-level'));
  }
  function drawTree() {
    itemOf.clear();
    tree.textContent = '';
    if (!root || (filter && !filter.shown.has(root))) {
      tree.append(el('li', {role: 'treeitem', class: 'more', 'aria-level': 1, tabindex: '0', 'aria-selected': 'false'}, filter ? 'No node matches.' : 'The domain has no tree.'));
      return;
    }
    tree.append(treeItem(root, 1, 1, 1));
    rove(itemOf.get(selected) || tree.querySelector('[role=treeitem]'));
  }
  function setOpen(rec, open) {
    if (filter) {
      if (open) filter.closed.delete(rec); else filter.closed.add(rec);
    } else {
      rec.open = open;
    }
    const li = itemOf.get(rec);
    if (!li || !li.isConnected || !li.hasAttribute('aria-expanded')) return;
    li.setAttribute('aria-expanded', open ? 'true' : 'false');
    const group = li.querySelector(':scope > ul');
    if (open && !group) li.append(childGroup(rec, levelOf(li) + 1));
    if (!open && group) group.remove();
  }
  // Opens the ancestors of a node and draws its item, however far down its
  // siblings it stands.
  function reveal(rec) {
    const chain = [];
    for (let r = rec.parent; r; r = r.parent) chain.unshift(r);
    for (const a of chain) setOpen(a, true);
    if (!itemOf.get(rec) || !itemOf.get(rec).isConnected) {
      const parentItem = rec.parent && itemOf.get(rec.parent);
      const group = parentItem && parentItem.querySelector(':scope > ul');
      if (group) drawMore(group, levelOf(parentItem) + 1, kidsOf(rec.parent).indexOf(rec));
    }
    return itemOf.get(rec);
  }

  // One item of the tree is reached by Tab: the one last focused or
  // selected.
  let roving = null;
  function rove(li) {
    if (!li) return;
    if (roving && roving !== li) roving.setAttribute('tabindex', '-1');
    roving = li;
    li.setAttribute('tabindex', '0');
  }
  function focusItem(li) {
    if (!li) return;
    rove(li);
    li.focus();
  }
  // The items as they stand on screen, one after the other.
  function nextItem(li) {
    if (li.getAttribute('aria-expanded') === 'true') {
      const first = li.querySelector(':scope > ul > li');
      if (first) return first;
    }
    for (let at = li; at; at = at.parentElement.closest('[role=treeitem]')) {
      if (at.nextElementSibling) return at.nextElementSibling;
      if (!at.parentElement || at.parentElement === tree) return null;
    }
    return null;
  }
  function prevItem(li) {
    let at = li.previousElementSibling;
    if (!at) {
      const up = li.parentElement.closest('[role=treeitem]');
      return up && tree.contains(up) ? up : null;
    }
    while (at.getAttribute('aria-expanded') === 'true') {
      const last = at.querySelector(':scope > ul > li:last-child');
      if (!last) break;
      at = last;
    }
    return at;
  }
  function activate(li) {
    if (li.cfgMore) {
      const ul = li.cfgMore;
      const index = Array.prototype.indexOf.call(ul.children, li);
      drawMore(ul, levelOf(li));
      focusItem(ul.children[index] || ul.lastElementChild);
      return;
    }
    if (li.cfgNode) select(li.cfgNode, {focus: true});
  }
  tree.addEventListener('click', e => {
    const li = e.target.closest('[role=treeitem]');
    if (!li || !tree.contains(li)) return;
    if (e.target.classList.contains('twisty') && li.cfgNode && li.hasAttribute('aria-expanded')) {
      setOpen(li.cfgNode, li.getAttribute('aria-expanded') !== 'true');
      focusItem(li);
      return;
    }
    activate(li);
  });
  tree.addEventListener('focusin', e => {
    const li = e.target.closest('[role=treeitem]');
    if (li) rove(li);
  });
  tree.addEventListener('keydown', e => {
    const li = e.target.closest('[role=treeitem]');
    if (!li) return;
    const rec = li.cfgNode;
    const expandable = li.hasAttribute('aria-expanded');
    const open = li.getAttribute('aria-expanded') === 'true';
    let to = null;
    switch (e.key) {
    case 'ArrowDown': to = nextItem(li); break;
    case 'ArrowUp': to = prevItem(li); break;
    case 'ArrowRight':
      if (expandable && !open) setOpen(rec, true);
      else if (open) to = li.querySelector(':scope > ul > li');
      break;
    case 'ArrowLeft':
      if (expandable && open) setOpen(rec, false);
      else to = li.parentElement.closest('[role=treeitem]');
      break;
    case 'Home': to = tree.querySelector('[role=treeitem]'); break;
    case 'End':
      for (let at = tree.querySelector('[role=treeitem]'); at; at = nextItem(at)) to = at;
      break;
    case 'Enter': case ' ': activate(li); break;
    default: return;
    }
    e.preventDefault();
    if (to && tree.contains(to)) focusItem(to);
  });

  // ---- the search ---------------------------------------------------------------

  // What a search looks at in a node, in lower case, one field after the
  // other, so that no match spans two.
  function hay(rec) {
    if (rec.hay === null) {
      const parts = [rec.name, rec.doc.label === null || rec.doc.label === undefined ? '' : rec.doc.label];
      for (const [k, v] of Object.entries(rec.doc.props || {})) parts.push(k, v);
      rec.hay = parts.join('\u0000').toLowerCase();
    }
    return rec.hay;
  }
  function search(text) {
    performance.mark('search-start');
    const q = text.toLowerCase();
    if (!q) {
      filter = null;
    } else {
      const matches = new Set(), shown = new Set();
      for (const rec of all) {
        if (!hay(rec).includes(q)) continue;
        matches.add(rec);
        for (let r = rec; r && !shown.has(r); r = r.parent) shown.add(r);
      }
      filter = {text: q, matches, shown, closed: new Set(), kids: new Map()};
    }
    drawTree();
    if (selected && (!filter || filter.shown.has(selected))) reveal(selected);
    for (const [path, g] of parts) {
      const rec = byPath.get(path);
      g.classList.toggle('is-found', !!(filter && rec && filter.matches.has(rec)));
    }
    count.value = filter ? (filter.matches.size === 1 ? '1 node matches' : filter.matches.size + ' nodes match')
                         : all.length + (all.length === 1 ? ' node' : ' nodes');
    performance.mark('search-done');
    performance.measure('search', 'search-start', 'search-done');
  }
  searchBox.addEventListener('input', () => search(searchBox.value));
  searchBox.addEventListener('keydown', e => {
    if (e.key === 'Escape') {
      e.preventDefault();
      searchBox.value = '';
      search('');
    } else if (e.key === 'Enter' && filter) {
      e.preventDefault();
      const first = [...filter.matches][0];
      if (first) select(first, {focus: true});
    }
  });

  // ---- the selection ------------------------------------------------------------

  function select(rec, {push = true, focus = false} = {}) {
    // A node the search leaves out is shown with the search cleared.
    if (filter && !filter.shown.has(rec)) {
      searchBox.value = '';
      filter = null;
      drawTree();
      for (const g of parts.values()) g.classList.remove('is-found');
      count.value = all.length + ' nodes';
    }
    if (selected) {
      const old = itemOf.get(selected);
      if (old) old.setAttribute('aria-selected', 'false');
    }
    for (const g of picture.querySelectorAll('.is-selected, .is-within')) g.classList.remove('is-selected', 'is-within');
    selected = rec;
    const li = reveal(rec);
    if (li) {
      li.setAttribute('aria-selected', 'true');
      rove(li);
      if (focus) li.focus();
      li.scrollIntoView({block: 'nearest'});
    }
    const drawn = drawnAs(rec);
    if (drawn) {
      drawn.g.classList.add(drawn.own ? 'is-selected' : 'is-within');
      rovePart(drawn.g);
    }
    drawPanel(rec);
    if (push && pathOfHash() !== rec.path) history.pushState(null, '', '#' + encodePath(rec.path));
  }
  function unselect() {
    if (selected) {
      const old = itemOf.get(selected);
      if (old) old.setAttribute('aria-selected', 'false');
    }
    for (const g of picture.querySelectorAll('.is-selected, .is-within')) g.classList.remove('is-selected', 'is-within');
    selected = null;
    drawPanel(null);
  }
  function followAddress() {
    const path = pathOfHash();
    if (path === null) {
      unselect();
      return;
    }
    if (selected && selected.path === path) return;
    const rec = byPath.get(path);
    if (rec) select(rec, {push: false});
    else {
      unselect();
      panel.append(el('p', {class: 'missing'}, 'This page holds no node ', el('code', null, path), '.'));
    }
  }
  window.addEventListener('popstate', followAddress);
  window.addEventListener('hashchange', followAddress);

  // ---- the panel ---------------------------------------------------------------

  function placeText(place) {
    if (!place) return '';
    return place.line === null || place.line === undefined ? String(place.file) : place.file + ':' + place.line;
  }
  // An event as --why words it.
  function eventText(ev) {
    const q = v => '"' + (v === null || v === undefined ? '' : v) + '"';
    let what;
    switch (ev.op) {
    case 'make': what = ev.from ? 'made from firmware ' + ev.from.firmware + ' (' + placeText(ev.from.place) + ')' : 'made'; break;
    case 'rename': what = 'renamed ' + q(ev.old) + ' -> ' + q(ev.new); break;
    case 'relabel': what = 'label ' + q(ev.old) + ' -> ' + q(ev.new); break;
    case 'add': what = ev.key + '=' + q(ev.new) + ' added'; break;
    case 'change': what = ev.key + ' ' + q(ev.old) + ' -> ' + q(ev.new); break;
    case 'remove': what = ev.key + ' removed'; break;
    default: what = String(ev.op);
    }
    if (ev.from && ev.op !== 'make')
      what += ' from firmware ' + ev.from.firmware + (ev.from.property ? ' ' + ev.from.property : '') + ' (' + placeText(ev.from.place) + ')';
    return ev.step + ': ' + what;
  }
  function eventList(events) {
    if (!events || !events.length) return el('p', {class: 'no-origin'}, 'no origin recorded');
    const ol = el('ol', {class: 'events'});
    for (const ev of events) {
      const li = el('li', null, eventText(ev));
      const reads = ev.read || [];
      if (reads.length) {
        const ul = el('ul', {class: 'reads'});
        for (const r of reads.slice(0, READS_SHOWN))
          ul.append(el('li', null, 'read ' + r.kind + ' ' + r.what + ' (' + placeText(r.place) + ')'));
        if (reads.length > READS_SHOWN) ul.append(el('li', null, 'and ' + (reads.length - READS_SHOWN) + ' more'));
        li.append(ul);
      }
      ol.append(li);
    }
    return ol;
  }
  function drawPanel(rec) {
    panel.textContent = '';
    if (!rec) {
      panel.append(el('h2', null, 'Selected node'),
                   el('p', {class: 'hint'}, 'Select a node in the tree or a part of the picture to see its properties and where each comes from.'));
      return;
    }
    const origin = rec.doc.origin || null;
    panel.append(el('h2', null, el('span', {class: 'path'}, rec.path)));
    const dl = el('dl', {class: 'facts'});
    dl.append(el('dt', null, 'Name'), el('dd', null, rec.name));
    const label = rec.doc.label;
    dl.append(el('dt', null, 'Second name'),
              el('dd', {'data-change': rec.relabel ? 'change' : null},
                 rec.relabel ? (rec.relabel.old === null ? '(none)' : rec.relabel.old) + ' \u2192 ' + (rec.relabel.new === null ? '(none)' : rec.relabel.new)
                             : label === null || label === undefined ? '(none)' : label));
    if (rec.change === 'add') dl.append(el('dt', null, 'Change'), el('dd', {'data-change': 'add'}, 'added'));
    if (rec.change === 'remove') dl.append(el('dt', null, 'Change'), el('dd', {'data-change': 'remove'}, 'removed'));
    const drawn = drawnAs(rec);
    dl.append(el('dt', null, 'In the picture'), el('dd', null, !drawn ? 'not drawn' : drawn.own ? 'drawn' : 'within ' + drawn.g.dataset.path));
    panel.append(dl);

    const props = propsOf(rec);
    panel.append(el('h3', null, 'Properties'));
    if (!props.length) {
      panel.append(el('p', null, 'none'));
    } else {
      const table = el('table', {class: 'props'});
      const head = el('tr');
      for (const h of ['Property', 'Value', 'Origin']) head.append(el('th', {scope: 'col'}, h));
      table.append(el('thead', null, head));
      const body = el('tbody');
      for (const p of props) {
        const events = origin && origin.props ? origin.props[p.key] : null;
        body.append(el('tr', {'data-change': p.change},
                       el('th', {scope: 'row'}, p.key), el('td', {class: 'value'}, valueText(p)),
                       el('td', {class: 'origin'}, p.change === 'remove' ? el('p', {class: 'no-origin'}, 'removed') : eventList(events))));
      }
      table.append(body);
      panel.append(table);
    }
    panel.append(el('h3', null, 'The node itself'), eventList(origin ? origin.node : null));
  }

  // ---- the change list -------------------------------------------------------------

  function changeText(c) {
    const q = v => v === null ? '(none)' : '"' + v + '"';
    const sign = c.op === 'add' ? '+ ' : c.op === 'remove' ? '- ' : '~ ';
    if (c.op === 'relabel') return sign + c.path + ': label ' + q(c.old) + ' \u2192 ' + q(c.new);
    if (c.key === null) return sign + c.path;
    if (c.op === 'change') return sign + c.path + ': ' + c.key + '=' + q(c.old) + ' \u2192 ' + q(c.new);
    return sign + c.path + ': ' + c.key + '=' + q(c.op === 'add' ? c.new : c.old);
  }
  function buildChangeList() {
    const section = el('section', {id: 'change-list', 'aria-label': 'Changes'});
    section.append(el('h2', null, changes.length === 1 ? '1 change' : changes.length + ' changes'));
    const ol = el('ol');
    let drawn = 0;
    const more = el('button', {type: 'button', class: 'more'});
    const drawChunk = () => {
      const end = Math.min(changes.length, drawn + CHUNK);
      for (; drawn < end; drawn++) {
        const c = changes[drawn];
        ol.append(el('li', {'data-change': c.op === 'relabel' ? 'change' : c.key === null ? c.op : 'change'}, link(c.path, changeText(c))));
      }
      more.textContent = 'Show ' + Math.min(CHUNK, changes.length - drawn) + ' more (' + (changes.length - drawn) + ' not shown)';
      more.hidden = drawn >= changes.length;
    };
    more.addEventListener('click', drawChunk);
    drawChunk();
    if (!changes.length) section.append(el('p', null, 'The two trees are the same.'));
    section.append(ol, more);
    panes.append(section);
  }

  // ---- the page --------------------------------------------------------------------

  buildHeader();
  if (changeDoc) buildChangeList();
  search('');
  drawPanel(null);
  followAddress();
  performance.mark('page-drawn');
  requestAnimationFrame(() => setTimeout(() => performance.mark('page-shown'), 0));
})();
