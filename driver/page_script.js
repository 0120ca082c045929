(function () {
  "use strict";
  // Cards are made only for the rows near the view, from the page's compact index: a page of
  // any number of pictures holds a few hundred elements at a time, and every picture made is
  // one in view, so it loads and shows at once (no lazy loading to wait for).
  var CARD = 210, GAP = 8, ROWS = 4, HEIGHT = 300, BOX = 192;

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // Small pictures by the largest whole factor that fits (pixelated), large ones to fit.
  function thumb(w, h) {
    var longer = Math.max(w, h);
    if (w === 0 || h === 0) return null;
    if (longer <= BOX) {
      var f = Math.floor(BOX / longer);
      return [w * f, h * f, f > 1];
    }
    function side(s) {
      return Math.max(1, Math.floor((s * BOX + Math.floor(longer / 2)) / longer));
    }
    return [side(w), side(h), false];
  }

  // A card of [number, name, kind, width, height, bits, offset, used, room, extra], extra
  // holding link (where the file's name is not its text), reason or replaced; src, where
  // given, is the picture's address for its image and its links.
  function makeCard(c, src) {
    var x = c[9] || {}, link = src !== undefined ? src : x.link !== undefined ? x.link : c[1];
    var linked = x.reason === undefined && x.replaced === undefined;
    var li = el("li", "card"), box, t;
    li.setAttribute("data-number", c[0]);
    li.setAttribute("data-name", c[1]);
    if (x.reason !== undefined) {
      box = el("div", "box");
      box.appendChild(el("span", "reason", "not written: " + x.reason));
    } else if (x.replaced !== undefined) {
      box = el("div", "box");
      box.appendChild(el("span", "replaced", "its file was replaced by the picture of the " +
                         "same name from " + x.replaced));
    } else {
      box = el("a", "box");
      box.href = link;
      t = thumb(c[3], c[4]);
      if (t === null) {
        box.textContent = "empty picture";
      } else {
        var img = el("img", t[2] ? "up" : undefined);
        img.src = src === undefined ? link : src;
        img.width = t[0];
        img.height = t[1];
        img.alt = c[1];
        box.appendChild(img);
      }
    }
    li.appendChild(box);
    var name = el(linked ? "a" : "span", "name", c[1]);
    if (linked) name.href = link;
    name.title = c[1];
    li.appendChild(name);
    var info = el("span", "info");
    info.appendChild(el("span", "kind", c[2]));
    info.appendChild(document.createTextNode(" \u00b7 "));
    info.appendChild(el("span", "size", c[3] + " \u00d7 " + c[4]));
    info.appendChild(document.createTextNode(" \u00b7 "));
    info.appendChild(el("span", "bits", c[5] + " bits"));
    li.appendChild(info);
    var at = el("span", undefined, "offset ");
    at.appendChild(el("span", "offset", c[6] + " (0x" + c[6].toString(16).toUpperCase() + ")"));
    li.appendChild(at);
    if (c[2] === "compressed" || c[2] === "container") {
      var uses = el("span", undefined, "uses ");
      uses.title = "the bytes its record uses, and the room it has where it lies";
      uses.appendChild(el("span", "used", String(c[7])));
      uses.appendChild(document.createTextNode(" of "));
      uses.appendChild(el("span", "room", String(c[8])));
      uses.appendChild(document.createTextNode(" bytes"));
      li.appendChild(uses);
    }
    return li;
  }

  // The cards of every section.archive, archives[k] holding the cards of the k-th. hooks.src
  // gives a picture's address (for its image and links), hooks.decorate adds to a card made; both optional. Returns
  // update(a, i), which makes card i of archive a again where it is shown.
  function start(archives, hooks) {
    var sections = document.querySelectorAll("section.archive");
    var holders = [], shown = [], lower = null, columns = 0;
    var observer = new IntersectionObserver(function (entries) {
      for (var k = 0; k < entries.length; k++) {
        var chunk = entries[k].target;
        if (entries[k].isIntersecting) fill(chunk);
        else if (chunk.filled) empty(chunk);
      }
    }, {rootMargin: "100% 0px"});

    function cardOf(a, i) {
      var c = archives[a][i];
      var li = makeCard(c, hooks.src ? hooks.src(a, i, c) : undefined);
      if (hooks.decorate) hooks.decorate(li, a, i, c);
      return li;
    }
    function fill(chunk) {
      if (chunk.filled) return;
      var list = shown[chunk.archive];
      for (var p = chunk.from; p < chunk.to; p++) chunk.appendChild(cardOf(chunk.archive, list[p]));
      chunk.style.height = "";
      chunk.filled = true;
    }
    function empty(chunk) {
      chunk.style.height = chunk.offsetHeight + "px";
      chunk.textContent = "";
      chunk.filled = false;
    }
    function columnsNow() {
      var width = holders.length > 0 ? document.querySelector("div.chunks").clientWidth : 0;
      return Math.max(1, Math.floor((width + GAP) / (CARD + GAP)));
    }
    // A section's cards as chunks of ROWS full rows, each an empty box of its estimated height
    // until it comes near the view.
    function layout(a) {
      var holder = holders[a];
      if (holder === undefined) return;
      for (var old = holder.firstChild; old !== null; old = old.nextSibling) observer.unobserve(old);
      holder.textContent = "";
      var list = shown[a], per = columns * ROWS;
      for (var from = 0; from < list.length; from += per) {
        var chunk = el("ul", "cards"), to = Math.min(from + per, list.length);
        var rows = Math.ceil((to - from) / columns);
        chunk.archive = a;
        chunk.from = from;
        chunk.to = to;
        chunk.filled = false;
        chunk.style.height = rows * (HEIGHT + GAP) - GAP + "px";
        holder.appendChild(chunk);
        observer.observe(chunk);
      }
    }
    function layoutAll() {
      columns = columnsNow();
      for (var a = 0; a < holders.length; a++) layout(a);
    }

    for (var s = 0; s < sections.length; s++) {
      var holder = sections[s].querySelector("div.chunks");
      holders.push(holder === null ? undefined : holder);
      var all = [];
      for (var i = 0; i < (archives[s] || []).length; i++) all.push(i);
      shown.push(all);
    }
    var everyone = shown.slice();
    layoutAll();
    var pending = false;
    window.addEventListener("resize", function () {
      if (pending) return;
      pending = true;
      requestAnimationFrame(function () {
        pending = false;
        if (columnsNow() !== columns) layoutAll();
      });
    });

    var box = document.getElementById("filter");
    var input = el("input"), count = el("span"), total = 0;
    for (var t = 0; t < archives.length; t++) total += archives[t].length;
    input.type = "search";
    input.placeholder = "Filter by name";
    input.setAttribute("aria-label", "Filter the pictures by file name");
    box.appendChild(input);
    box.appendChild(count);
    input.addEventListener("input", function () {
      var query = input.value.toLowerCase(), matching = 0;
      if (lower === null)
        lower = archives.map(function (list) {
          return list.map(function (c) { return c[1].toLowerCase(); });
        });
      for (var a = 0; a < sections.length; a++) {
        var list = everyone[a];
        if (query !== "") {
          list = [];
          for (var i = 0; i < lower[a].length; i++) if (lower[a][i].indexOf(query) >= 0) list.push(i);
        }
        matching += list.length;
        sections[a].hidden = query !== "" && list.length === 0;
        if (list.length !== shown[a].length || query !== "") {
          shown[a] = list;
          layout(a);
        }
      }
      count.textContent = query === "" ? "" : matching + " of " + total + " shown";
    });

    return function update(a, i) {
      var holder = holders[a];
      if (holder === undefined) return;
      for (var chunk = holder.firstChild; chunk !== null; chunk = chunk.nextSibling) {
        if (!chunk.filled) continue;
        for (var p = chunk.from; p < chunk.to; p++)
          if (shown[a][p] === i) chunk.replaceChild(cardOf(a, i), chunk.children[p - chunk.from]);
      }
    };
  }

  window.ar2bmpCards = start;
  var index = document.getElementById("pictures");
  if (index !== null) start(JSON.parse(index.textContent), {});
})();
