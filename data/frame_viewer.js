// The frame viewer of a recording's page: the frames developed in colour
// with the current settings, a scrub bar, a viewing exposure, the raw
// histogram with its clipped and black counts, zebra, a view without each
// correction that is switched on, and the recording's facts. It only reads:
// nothing here changes the files or the settings.
(function () {
  'use strict';

  // The corrections a view can leave out, by their panel keys.
  var CORRECTIONS = ['badpix', 'fix_pattern_noise', 'dual_iso', 'chroma_smooth', 'stripes', 'deflicker'];
  var CHANNEL_COLOURS = { R: '#d33', G1: '#2a2', G2: '#6c6', B: '#36d' };

  var STYLE = [
    '#viewer { margin: 0 12px 16px; }',
    '#viewer h2 { font-size: 15px; margin: 8px 0; }',
    '#viewer .view-main { display: flex; flex-wrap: wrap; gap: 12px; align-items: flex-start; }',
    '#viewer .view-picture { flex: 1 1 560px; min-width: 0; }',
    '#viewer .view-picture img { display: block; width: 100%; height: auto; background: #111; min-height: 120px; }',
    '#viewer .view-side { flex: 0 1 340px; min-width: 0; font-size: 12px; }',
    '#viewer .view-scrub { display: flex; gap: 8px; align-items: center; margin: 6px 0; }',
    '#viewer .view-scrub input { flex: 1; }',
    '#viewer .view-where { font-variant-numeric: tabular-nums; white-space: nowrap; }',
    '#viewer .view-controls { display: flex; flex-wrap: wrap; gap: 6px 14px; align-items: center; margin: 6px 0; font-size: 12px; }',
    '#viewer .view-controls button[aria-pressed=true] { background: #0b5cad; color: #fff; }',
    '#viewer .view-error { color: #b3261e; font-size: 12px; min-height: 1.4em; }',
    '#viewer canvas { width: 100%; height: 120px; background: #fafbfc; border: 1px solid #e3e6ea; }',
    '#viewer dl { display: grid; grid-template-columns: auto 1fr; gap: 2px 10px; margin: 8px 0; }',
    '#viewer dt { color: #5f6872; }',
    '#viewer dd { margin: 0; word-break: break-word; }',
    '#viewer table.view-counts { min-width: 0; width: auto; }',
    '#viewer table.view-counts td, #viewer table.view-counts th { padding: 1px 8px; }'
  ].join('\n');

  function el(tag, attrs, text) {
    var e = $('<' + tag + '>');
    if (attrs) e.attr(attrs);
    if (text !== undefined) e.text(text);
    return e;
  }

  function start(section) {
    var recording = section.attr('data-recording');
    var base = '/view' + recording + '/';
    var state = { frame: 0, frames: 0, fps: 25, ev: 0, size: 'half', zebra: false, without: '' };
    var labels = {};

    $('<style>').text(STYLE).appendTo('head');
    section.append(el('h2', null, 'Frame viewer'));
    var main = el('div', { 'class': 'view-main' }).appendTo(section);
    var picture = el('div', { 'class': 'view-picture' }).appendTo(main);
    var image = el('img', { id: 'view-image', alt: 'developed frame' }).appendTo(picture);
    var error = el('div', { id: 'view-error', 'class': 'view-error', role: 'status' }).appendTo(picture);
    var scrub = el('div', { 'class': 'view-scrub' }).appendTo(picture);
    var slider = el('input', { id: 'view-frame', type: 'range', min: 0, max: 0, value: 0, step: 1,
                               'aria-label': 'Frame' }).appendTo(scrub);
    var where = el('span', { id: 'view-where', 'class': 'view-where' }).appendTo(scrub);
    var controls = el('div', { 'class': 'view-controls' }).appendTo(picture);
    var evLabel = el('label', null, 'Exposure ');
    var ev = el('input', { id: 'view-ev', type: 'range', min: -6, max: 6, step: 0.1, value: 0 }).appendTo(evLabel);
    var evText = el('span', { id: 'view-ev-text' }, '+0.0 EV').appendTo(evLabel);
    controls.append(evLabel);
    var size = el('select', { id: 'view-size', 'aria-label': 'Size' })
      .append(el('option', { value: 'half' }, 'Half size'), el('option', { value: 'full' }, 'Full size'));
    controls.append(size);
    var zebraLabel = el('label', null, ' Zebra');
    var zebra = el('input', { id: 'view-zebra', type: 'checkbox' }).prependTo(zebraLabel);
    controls.append(zebraLabel);
    var compare = el('span', { id: 'view-compare' }).appendTo(controls);

    var side = el('div', { 'class': 'view-side' }).appendTo(main);
    side.append(el('div', null, 'Raw histogram (log scale)'));
    var canvas = el('canvas', { id: 'view-histogram', width: 512, height: 160 }).appendTo(side);
    var counts = el('table', { id: 'view-counts', 'class': 'view-counts' }).appendTo(side);
    var facts = el('dl', { id: 'view-facts' }).appendTo(side);

    function frameQuery() { return state.without ? '?without=' + encodeURIComponent(state.without) : ''; }
    function imageUrl() {
      var q = 'ev=' + state.ev.toFixed(1) + '&size=' + state.size + (state.zebra ? '&zebra=1' : '');
      if (state.without) q += '&without=' + encodeURIComponent(state.without);
      return base + state.frame + '.jpg?' + q;
    }

    // One image request at a time; while one loads, only the newest wish
    // waits, so scrubbing never queues up frames nobody looks at any more.
    var loading = false, wanted = null;
    function show() {
      wanted = imageUrl();
      if (!loading) loadNext();
      loadFacts(state.frame);
    }
    function loadNext() {
      if (wanted === null) return;
      var url = wanted;
      wanted = null;
      loading = true;
      var next = new Image();
      next.onload = function () {
        image.attr('src', url).attr('data-frame', url.split('/').pop().split('.')[0]);
        error.text('');
        loading = false;
        loadNext();
      };
      next.onerror = function () {
        // The answer's text says why the frame cannot be shown.
        $.ajax({ url: url, dataType: 'text', cache: false }).fail(function (xhr) {
          error.text($.trim(xhr.responseText || '') || 'The frame cannot be shown.');
        }).always(function () { loading = false; loadNext(); });
      };
      next.src = url;
    }

    var factsWanted = null, factsLoading = false;
    function loadFacts(frame) {
      factsWanted = frame;
      if (factsLoading) return;
      factsLoading = true;
      var asked = factsWanted;
      factsWanted = null;
      $.ajax({ url: base + asked + '.json' + frameQuery(), dataType: 'json', cache: false }).done(function (f) {
        where.text('Frame ' + f.frame + ' / ' + state.frames + ' \u00b7 ' + f.time_code);
        where.attr('data-time-code', f.time_code);
        drawHistogram(f);
      }).fail(function (xhr) {
        error.text($.trim(xhr.responseText || '') || 'The frame cannot be read.');
      }).always(function () {
        factsLoading = false;
        if (factsWanted !== null) loadFacts(factsWanted);
      });
    }

    function drawHistogram(f) {
      var c = canvas[0], g = c.getContext('2d');
      g.clearRect(0, 0, c.width, c.height);
      var top = 1;
      f.channels.forEach(function (ch) { ch.counts.forEach(function (n) { if (n > top) top = n; }); });
      var scale = Math.log(top + 1);
      f.channels.forEach(function (ch) {
        g.strokeStyle = CHANNEL_COLOURS[ch.name] || '#888';
        g.beginPath();
        ch.counts.forEach(function (n, i) {
          var x = i * c.width / f.bins, y = c.height - Math.log(n + 1) / scale * (c.height - 2);
          if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
        });
        g.stroke();
      });
      counts.empty().append(el('tr').append(el('th', null, ''), el('th', null, 'clipped'), el('th', null, 'at black')));
      f.channels.forEach(function (ch) {
        counts.append(el('tr', { 'data-channel': ch.name }).append(el('td', null, ch.name),
          el('td', { 'class': 'clipped' }, String(ch.clipped)), el('td', { 'class': 'at-black' }, String(ch.at_black))));
      });
    }

    function showFacts(info) {
      var rows = [['Camera', info.camera], ['Serial', info.serial], ['Lens', info.lens + ' (' + info.focal_length_mm + ' mm)'],
                  ['ISO', info.dual_iso ? info.dual_iso.iso.join(' / ') + ' (dual ISO, ' + info.dual_iso.stops.toFixed(1) + ' stops apart)'
                                        : String(info.iso)], ['Shutter', info.shutter], ['Aperture', info.aperture],
                  ['White balance', info.white_balance], ['Resolution', info.width + ' \u00d7 ' + info.height + ', ' + info.bits + ' bit'],
                  ['Frame rate', info.frame_rate.toFixed(3) + ' fps'], ['Duration', info.duration],
                  ['Frames', String(info.frames)], ['Audio', info.audio], ['Files', info.files.join(', ')]];
      facts.empty();
      rows.forEach(function (r) { facts.append(el('dt', null, r[0]), el('dd', null, r[1])); });
    }

    function setFrame(n) {
      n = Math.max(0, Math.min(state.frames - 1, n));
      if (n === state.frame && image.attr('src')) return;
      state.frame = n;
      slider.val(n);
      show();
    }

    // One toggle per correction that is on: the frame rendered without it.
    function buildCompare(values) {
      compare.empty();
      CORRECTIONS.forEach(function (key) {
        if (!values[key] || Number(values[key]) === 0) return;
        var b = el('button', { type: 'button', 'data-without': key, 'aria-pressed': 'false' },
                   'Without ' + (labels[key] || key).toLowerCase());
        b.on('click', function () {
          var on = state.without !== key;
          compare.find('button').attr('aria-pressed', 'false');
          state.without = on ? key : '';
          if (on) b.attr('aria-pressed', 'true');
          show();
        });
        compare.append(b);
      });
    }

    slider.on('input change', function () { setFrame(Number(slider.val())); });
    ev.on('input change', function () {
      state.ev = Number(ev.val());
      evText.text((state.ev >= 0 ? '+' : '') + state.ev.toFixed(1) + ' EV');
      show();
    });
    size.on('change', function () { state.size = size.val(); show(); });
    zebra.on('change', function () { state.zebra = zebra.prop('checked'); show(); });

    // Arrows step a frame, with shift a second; Home and End go to the ends.
    $(document).on('keydown', function (e) {
      var t = e.target;
      if (t && (t.tagName === 'SELECT' || (t.tagName === 'INPUT' && t !== slider[0] && t.type !== 'checkbox'))) return;
      var step = e.shiftKey ? Math.max(1, Math.round(state.fps)) : 1;
      var to = null;
      if (e.key === 'ArrowRight') to = state.frame + step;
      else if (e.key === 'ArrowLeft') to = state.frame - step;
      else if (e.key === 'Home') to = 0;
      else if (e.key === 'End') to = state.frames - 1;
      if (to === null) return;
      e.preventDefault();
      setFrame(to);
    });

    $.when(
      $.ajax({ url: base + 'info.json', dataType: 'json', cache: false }),
      $.ajax({ url: '/settings_form', dataType: 'json', cache: false }),
      $.ajax({ url: '/get_value', dataType: 'json', cache: false })
    ).done(function (info, form, values) {
      info = info[0];
      form[0].forEach(function (s) { labels[s.name] = s.label; });
      state.frames = info.frames;
      state.fps = info.frame_rate || 25;
      slider.attr('max', Math.max(0, info.frames - 1));
      showFacts(info);
      buildCompare(values[0]);
      section.attr('data-ready', 'true');
      show();
    }).fail(function (xhr) {
      error.text($.trim((xhr && xhr.responseText) || '') || 'The recording cannot be shown.');
    });
  }

  $(function () {
    var section = $('#viewer[data-recording]');
    if (section.length) start(section);
  });
})();
