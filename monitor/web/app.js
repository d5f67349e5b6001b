// The band map: a column per band with spots in the last hour, each spot a
// label at its frequency that fades over 30 minutes, the newest spots as a
// list, and the TNC link's state on top. It follows the monitor's event
// stream and comes back by itself when the monitor restarts. Everything a
// spot holds came from the air, so it reaches the page only as text
// (textContent), never as markup.
'use strict';

(() => {
  const HOUR = 60 * 60 * 1000;
  const FADE = 30 * 60 * 1000;
  const NEWEST = 40;
  const KEEP = 500;

  const spots = new Map(); // id -> spot, as the monitor sent it
  let bands = [];          // [name, low kHz, high kHz], the monitor's band table
  let skew = 0;            // the monitor's clock minus this one's, in ms
  let link = null;         // the last status event
  let connected = false;
  let source = null;
  let retry = null;
  let shown = null;        // the id of the spot whose details are open

  const $ = (id) => document.getElementById(id);

  // Control characters from the air (a BEL after the time, an ESC) have no
  // glyph: the labels and the list leave them out, the whole line shows
  // each as its control picture.
  const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
  const plain = (text) => (typeof text === 'string' ? text.replace(CONTROLS, '') : text);
  const pictured = (text) =>
    typeof text === 'string'
      ? text.replace(CONTROLS, (c) => {
          const code = c.charCodeAt(0);
          return code < 0x20 ? String.fromCharCode(0x2400 + code) : code === 0x7f ? '\u2421' : '\ufffd';
        })
      : text;

  function element(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = plain(String(text));
    return e;
  }

  function now() {
    return Date.now() + skew;
  }

  function clock(ms) {
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, '0');
    return two(d.getUTCHours()) + ':' + two(d.getUTCMinutes()) + 'Z';
  }

  function stateText() {
    if (!connected) return 'No connection to the monitor; trying again';
    if (!link) return 'Connected to the monitor';
    const since = ' since ' + clock(link.since);
    switch (link.state) {
      case 'up': return 'TNC link up' + since + ': ' + link.words;
      case 'back': return 'TNC link back' + since + ': ' + link.words;
      case 'lost': return 'TNC link lost' + since + '; waiting for it to return';
      case 'waiting': return 'Waiting for the TNC' + since + ': ' + link.words;
      default: return link.words;
    }
  }

  function showState() {
    const status = $('status');
    status.textContent = stateText();
    status.dataset.state = connected ? (link ? link.state : 'connected') : 'offline';
  }

  function add(spot) {
    if (!spot || typeof spot.id !== 'string' || spots.has(spot.id)) return;
    spots.set(spot.id, spot);
    if (spots.size > KEEP) spots.delete(spots.keys().next().value);
  }

  function forget() {
    const t = now();
    for (const [id, spot] of spots) {
      if (t - spot.received > HOUR) spots.delete(id);
    }
  }

  function opacity(spot) {
    const age = Math.max(0, now() - spot.received);
    return String(Math.max(0.25, 1 - 0.75 * Math.min(1, age / FADE)));
  }

  function label(spot) {
    const b = element('button', 'spot' + (spot.watched ? ' watched' : ''));
    b.type = 'button';
    b.dataset.id = spot.id;
    b.appendChild(element('span', 'call', spot.call));
    if (spot.watched && spot.why) b.appendChild(element('span', 'why', spot.why));
    b.title = plain(spot.freq + ' ' + spot.call + (spot.why ? ' (' + spot.why + ')' : ''));
    b.style.opacity = opacity(spot);
    b.addEventListener('click', () => open(spot.id));
    return b;
  }

  // Labels up the column at their frequencies, nudged apart where they crowd.
  function column(name, low, high, list) {
    const col = element('div', 'band');
    col.dataset.band = name;
    col.appendChild(element('h2', null, name));
    const scale = element('div', 'scale');
    scale.appendChild(element('span', 'edge high', high));
    scale.appendChild(element('span', 'edge low', low));
    col.appendChild(scale);
    list.sort((a, b) => a.khz - b.khz);
    const labels = list.map((spot) => {
      const l = label(spot);
      scale.appendChild(l);
      return [spot, l];
    });
    const layout = () => {
      const height = scale.clientHeight || 400;
      const step = 22;
      let last = -Infinity;
      for (const [spot, l] of labels) {
        const ideal = ((spot.khz - low) / (high - low)) * (height - step);
        const y = Math.min(Math.max(ideal, last + step), height - step);
        last = y;
        l.style.bottom = y + 'px';
      }
    };
    return { col, layout };
  }

  function render() {
    forget();
    const map = $('map');
    const recent = [...spots.values()].sort((a, b) => a.received - b.received);
    const byBand = new Map();
    for (const spot of recent) {
      if (spot.band === null || typeof spot.khz !== 'number') continue;
      if (!byBand.has(spot.band)) byBand.set(spot.band, []);
      byBand.get(spot.band).push(spot);
    }
    map.replaceChildren();
    const columns = [];
    for (const [name, low, high] of bands) {
      if (byBand.has(name)) columns.push(column(name, low, high, byBand.get(name)));
    }
    if (columns.length === 0) {
      map.appendChild(element('p', 'empty', 'No spots in the last hour yet.'));
    }
    for (const { col } of columns) map.appendChild(col);
    // Each column is laid out once it is on the page and has its height.
    for (const { layout } of columns) layout();

    const list = $('list');
    list.replaceChildren();
    for (const spot of recent.slice(-NEWEST).reverse()) {
      const li = element('li', spot.watched ? 'watched' : null);
      li.dataset.id = spot.id;
      li.style.opacity = opacity(spot);
      li.appendChild(element('span', 'time', spot.time || clock(spot.received)));
      li.appendChild(element('span', 'freq', spot.freq));
      li.appendChild(element('span', 'call', spot.call));
      if (spot.watched && spot.why) li.appendChild(element('span', 'why', spot.why));
      li.appendChild(element('span', 'comment', spot.comment));
      li.addEventListener('click', () => open(spot.id));
      list.appendChild(li);
    }
    if (shown && !spots.has(shown)) close();
  }

  function field(list, name, value) {
    if (value === null || value === undefined || value === '') return;
    list.appendChild(element('dt', null, name));
    list.appendChild(element('dd', null, value));
  }

  function open(id) {
    const spot = spots.get(id);
    if (!spot) return;
    shown = id;
    $('detail-call').textContent = plain(spot.call);
    const dl = $('detail-fields');
    dl.replaceChildren();
    field(dl, 'Frequency', spot.freq + ' kHz' + (spot.band ? ' (' + spot.band + ')' : ''));
    field(dl, 'Time', spot.time);
    field(dl, 'Received', new Date(spot.received).toISOString().replace('T', ' ').slice(0, 19) + 'Z');
    field(dl, 'Spotter', spot.spotter);
    field(dl, 'Comment', spot.comment);
    field(dl, 'Entity', [spot.entity, spot.prefix, spot.continent].filter((x) => x).join(', '));
    field(dl, 'Mode', spot.mode);
    field(dl, 'Stands out', spot.watched ? spot.why || 'watched' : null);
    $('detail-line').textContent = pictured(spot.line);
    $('detail').hidden = false;
  }

  function close() {
    shown = null;
    $('detail').hidden = true;
  }

  function parse(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  function backlog() {
    fetch('/spots', { cache: 'no-store' })
      .then((r) => (r.ok ? r.json() : []))
      .then((list) => {
        if (Array.isArray(list)) list.forEach(add);
        render();
      })
      .catch(() => {});
  }

  function connect() {
    retry = null;
    if (source) source.close();
    source = new EventSource('/events');
    source.addEventListener('open', () => {
      connected = true;
      showState();
      backlog();
    });
    source.addEventListener('status', (e) => {
      const status = parse(e.data);
      if (!status) return;
      link = status;
      skew = status.now - Date.now();
      if (Array.isArray(status.bands)) bands = status.bands;
      connected = true;
      showState();
      render();
    });
    source.addEventListener('spot', (e) => {
      add(parse(e.data));
      render();
    });
    source.addEventListener('error', () => {
      connected = false;
      showState();
      // The browser tries again by itself after a lost connection; after a
      // refusal (a full monitor, a restart half done) the page does.
      if (source.readyState === EventSource.CLOSED && retry === null) {
        retry = setTimeout(connect, 5000);
      }
    });
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('close').addEventListener('click', close);
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') close();
    });
    window.addEventListener('resize', render);
    setInterval(render, 30 * 1000);
    showState();
    connect();
  });
})();
