(function () {
  "use strict";
  // The studio's page: the sections and their cards come from the index the page carries
  // (the --html page's cards, with the path and pending edits of each archive), made by the
  // index page's card script (page.js) as they come into view; this script adds to every card
  // a drop target and a file chooser, the verdict, the pending mark, undo, the side-by-side
  // view and downloads, and to every archive its save. Every text is set as text.
  var token = document.body.getAttribute("data-token");
  var statusLine = document.getElementById("status");
  // states[a][n]: what the page knows of picture n of archive a, made only for the pictures
  // it has met (an edit given, a version shown), not for every card.
  var archives = [], cards = [], states = [], update = null;

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function say(text) { statusLine.textContent = text; }
  function known(a, n) { return states[a] === undefined ? undefined : states[a][n]; }
  function state(a, n) {
    var of = states[a] || (states[a] = {});
    return of[n] || (of[n] = {version: 0});
  }

  function api(method, path, body, headers) {
    var init = {method: method, headers: {"X-Ar2bmp-Token": token}};
    for (var h in headers || {}) init.headers[h] = headers[h];
    if (body !== undefined) init.body = body;
    return fetch(path, init).then(function (res) {
      return res.json().then(function (json) { return {status: res.status, json: json}; },
                            function () { return {status: res.status, json: {}}; });
    });
  }
  function pictureUrl(a, n, format, stored) {
    return "/api/archives/" + a + "/pictures/" + n + "." + format + "?token=" + token +
           (stored ? "&stored=1" : "&v=" + (known(a, n) ? known(a, n).version : 0));
  }

  // A picture of the listing as the card script takes it (its links are the studio's, given
  // by src).
  function cardOf(p) {
    return [p.number, p.name, p.kind, p.width, p.height, p.bits, p.offset, p.used || 0,
            p.room || 0, p.written ? {} : {reason: p.reason}];
  }

  function pendingCount(a) {
    var count = 0;
    for (var n in states[a] || {}) if (states[a][n].pending) count++;
    return count;
  }
  function showArchive(a) {
    var section = document.getElementById("archive-" + (a + 1));
    var count = pendingCount(a);
    section.querySelector(".pending-count").textContent =
      count === 0 ? "nothing pending" : count + (count === 1 ? " edit pending" : " edits pending");
    section.querySelector("button.save").disabled = count === 0;
  }
  function refresh(a, i) {
    state(a, cards[a][i][0]).version++;
    update(a, i);
    showArchive(a);
  }
  function indexOf(a, n) {
    for (var i = 0; i < cards[a].length; i++) if (cards[a][i][0] === n) return i;
    return -1;
  }

  function verdictText(v) {
    if (!v.accepted) return "refused: " + v.reason;
    if (v.change === "unchanged") return "unchanged";
    var text = v.mapped ? "goes in with colours mapped (" + v.mapped + " mapped, the largest " +
                          "distance " + v.distance + ")" : "goes in (" + v.change + ")";
    return text + ": needs " + v.needed + " bytes, its place has " + v.available;
  }

  // The file given for picture n of archive a, checked at once; accepted, it is pending.
  function give(a, n, file, map) {
    var s = state(a, n);
    s.file = file;
    s.map = map;
    say("Checking " + file.name + "…");
    file.arrayBuffer().then(function (bytes) {
      return api("PUT", "/api/archives/" + a + "/pictures/" + n + (map ? "?map_colours=1" : ""),
                 bytes, {"X-Ar2bmp-File-Name": encodeURIComponent(file.name)});
    }).then(function (r) {
      s.verdict = r.json;
      // Refused, the edit before stays pending; accepted, it is this one, or none when the
      // file gives the stored picture again.
      if (r.json.accepted) s.pending = r.json.pending;
      say(file.name + ": " + verdictText(r.json));
      refresh(a, indexOf(a, n));
    }, function (e) { say("The studio did not answer: " + e); });
  }

  function undo(a, n) {
    api("DELETE", "/api/archives/" + a + "/pictures/" + n).then(function () {
      var s = state(a, n);
      s.pending = false;
      s.verdict = undefined;
      s.file = undefined;
      say("Picture " + n + ": the edit is undone");
      refresh(a, indexOf(a, n));
    });
  }

  function compare(a, n, from) {
    var s = state(a, n), c = cards[a][indexOf(a, n)], w = c[3], h = c[4];
    var zoom = Math.max(1, Math.floor(Math.min((innerWidth / 2 - 48) / w,
                                               (innerHeight - 160) / h)));
    var box = el("div"), pair = el("div", "pair"), close = el("button", undefined, "Close");
    box.id = "compare";
    box.setAttribute("role", "dialog");
    box.setAttribute("aria-label", "The stored picture and the new one, side by side");
    function figure(src, caption) {
      var f = el("figure"), img = el("img");
      img.src = src;
      img.width = w * zoom;
      img.height = h * zoom;
      img.alt = caption;
      f.appendChild(img);
      f.appendChild(el("figcaption", undefined, caption));
      return f;
    }
    var fresh = s.pending ? pictureUrl(a, n, "png", false) : URL.createObjectURL(s.file);
    pair.appendChild(figure(pictureUrl(a, n, "png", true), "stored"));
    pair.appendChild(figure(fresh, s.pending ? "pending (as it goes in)" : "the file given"));
    box.appendChild(pair);
    box.appendChild(el("span", undefined, c[1] + ", " + zoom + " \u00d7"));
    box.appendChild(close);
    function done() {
      box.remove();
      document.removeEventListener("keydown", escape);
      if (from) from.focus();
    }
    function escape(e) { if (e.key === "Escape") done(); }
    close.addEventListener("click", done);
    document.addEventListener("keydown", escape);
    document.body.appendChild(box);
    close.focus();
  }

  // The size a picture is shown at in half a card's box: small ones by a whole factor,
  // large ones to fit.
  function half(w, h) {
    var longer = Math.max(w, h), room = 92;
    var f = longer <= room ? Math.floor(room / longer) : room / longer;
    return [Math.max(1, Math.round(w * f)), Math.max(1, Math.round(h * f))];
  }
  function fileUrl(s) {
    if (s.shown !== s.file) {
      if (s.url) URL.revokeObjectURL(s.url);
      s.url = URL.createObjectURL(s.file);
      s.shown = s.file;
    }
    return s.url;
  }

  // The box of a card with an edit: the stored picture and the new one side by side.
  function pair(li, a, n, c, s) {
    var box = li.querySelector(".box"), size = half(c[3], c[4]);
    if (box === null || c[3] === 0 || c[4] === 0) return;
    box.textContent = "";
    box.classList.add("pair");
    [[pictureUrl(a, n, "png", true), "stored"],
     [s.pending ? pictureUrl(a, n, "png", false) : fileUrl(s),
      s.pending ? "pending" : "the file given"]].forEach(function (side) {
      var img = el("img");
      img.src = side[0];
      img.width = size[0];
      img.height = size[1];
      img.alt = side[1];
      img.title = side[1];
      box.appendChild(img);
    });
    // Said under the pair, as a title shows only to the pointer.
    box.parentNode.insertBefore(el("span", "pair-caption", "left: stored; right: " +
                                   (s.pending ? "pending" : "the file given")), box.nextSibling);
  }

  // What the studio adds to a card the card script made.
  function decorate(li, a, i, c) {
    var n = c[0], s = state(a, n), tools = el("div", "tools");
    if (s.pending) li.classList.add("pending");
    if (s.pending || s.file !== undefined) pair(li, a, n, c, s);
    if (c[9] === undefined || c[9].reason === undefined) {
      var chooser = el("label", "choose", "Choose a file\u2026"), input = el("input");
      input.type = "file";
      input.accept = ".bmp,.png,image/bmp,image/png";
      input.setAttribute("aria-label", "A BMP or PNG file for " + c[1]);
      input.addEventListener("change", function () {
        if (input.files.length > 0) give(a, n, input.files[0], !!s.map);
      });
      chooser.appendChild(input);
      tools.appendChild(chooser);
      li.addEventListener("dragover", function (e) {
        e.preventDefault();
        li.classList.add("dragging");
      });
      li.addEventListener("dragleave", function () { li.classList.remove("dragging"); });
      li.addEventListener("drop", function (e) {
        e.preventDefault();
        li.classList.remove("dragging");
        if (e.dataTransfer.files.length > 0) give(a, n, e.dataTransfer.files[0], !!s.map);
      });
      for (var f = 0; f < 2; f++) {
        var format = f === 0 ? "png" : "bmp", link = el("a", undefined, format.toUpperCase());
        link.href = pictureUrl(a, n, format, false);
        link.download = c[1].replace(/\.PNG$/, "." + format.toUpperCase());
        link.title = "Download the picture as it stands, as " + format.toUpperCase();
        tools.appendChild(link);
      }
    }
    if (s.file !== undefined) {
      var map = el("label", undefined, " map colours"), box = el("input");
      box.type = "checkbox";
      box.checked = !!s.map;
      box.addEventListener("change", function () { give(a, n, s.file, box.checked); });
      map.insertBefore(box, map.firstChild);
      map.title = "Give each colour that is not in the stored palette its nearest one";
      tools.appendChild(map);
    }
    if (s.file !== undefined || s.pending) {
      var side = el("button", undefined, "Compare");
      side.type = "button";
      side.addEventListener("click", function () { compare(a, n, side); });
      tools.appendChild(side);
    }
    if (s.pending) {
      var back = el("button", "undo", "Undo");
      back.type = "button";
      back.addEventListener("click", function () { undo(a, n); });
      tools.appendChild(back);
    }
    li.appendChild(tools);
    if (s.verdict !== undefined || s.pending) {
      var v = s.verdict, line = el("div", "verdict");
      if (v === undefined) {
        line.textContent = "pending (given before this page was opened)";
      } else {
        line.classList.add(v.accepted ? "accepted" : "refused");
        line.textContent = (s.pending ? "pending, " : "") + verdictText(v);
        for (var k = 0; k < (v.notes || []).length; k++)
          line.appendChild(el("div", "note", "note: " + v.notes[k]));
      }
      line.setAttribute("role", "status");
      li.appendChild(line);
    }
  }

  // The archive's pictures as the studio has them now (after a save, or after it read the
  // archive again): the cards are made anew; an edit still pending keeps what the page knew
  // of it, the others are forgotten.
  function reload(a) {
    return api("GET", "/api/archives/" + a).then(function (r) {
      var fresh = r.json.pictures;
      cards[a].length = 0;
      for (var i = 0; i < fresh.length; i++) {
        var n = fresh[i].number;
        if (!fresh[i].pending && states[a] !== undefined) delete states[a][n];
        state(a, n).pending = fresh[i].pending;
        cards[a].push(cardOf(fresh[i]));
      }
      for (var k = 0; k < cards[a].length; k++) refresh(a, k);
    });
  }

  function save(a) {
    var section = document.getElementById("archive-" + (a + 1));
    var out = section.querySelector(".saved");
    out.textContent = "saving\u2026";
    api("POST", "/api/archives/" + a + "/save").then(function (r) {
      var lines = (r.json.messages || []).slice();
      (r.json.pictures || []).forEach(function (p) {
        if (p.reason) lines.push("picture " + p.number + ": " + p.reason);
      });
      var written = (r.json.pictures || []).length;
      var text = r.json.saved
        ? "saved: " + written + (written === 1 ? " picture" : " pictures") + " written"
        : "not saved: " + r.json.reason;
      return reload(a).then(function () {
        out.textContent = text + (lines.length ? "; " + lines.join("; ") : "");
        say(archives[a].path + (r.json.saved ? ": saved" : ": not saved"));
      });
    });
  }

  function build(list) {
    archives = list;
    var main = document.getElementById("archives"), nav = document.getElementById("contents");
    var details = el("details"), ol = el("ol"), total = 0;
    details.open = list.length <= 12;
    details.appendChild(el("summary", undefined, "Contents: " + list.length +
                                                 (list.length === 1 ? " archive" : " archives")));
    list.forEach(function (ar, a) {
      var section = el("section", "archive"), tools = el("div", "archive-tools");
      section.id = "archive-" + (a + 1);
      section.appendChild(el("h2", undefined, ar.path));
      section.appendChild(el("p", "summary", ar.cards.length +
                                             (ar.cards.length === 1 ? " picture" : " pictures")));
      var button = el("button", "save", "Save");
      button.type = "button";
      button.setAttribute("aria-label", "Save the pending edits into " + ar.path);
      button.addEventListener("click", function () { save(a); });
      tools.appendChild(button);
      tools.appendChild(el("span", "pending-count"));
      var saved = el("span", "saved");
      saved.setAttribute("role", "status");
      tools.appendChild(saved);
      section.appendChild(tools);
      section.appendChild(el("div", "chunks"));
      main.appendChild(section);
      var li = el("li"), link = el("a"), bdi = el("bdi", undefined, ar.path);
      link.href = "#archive-" + (a + 1);
      link.appendChild(bdi);
      li.appendChild(link);
      ol.appendChild(li);
      ar.pending.forEach(function (n) { state(a, n).pending = true; });
      cards.push(ar.cards);
      total += ar.cards.length;
    });
    details.appendChild(ol);
    if (list.length > 1) nav.appendChild(details);
    update = window.ar2bmpCards(cards, {
      decorate: decorate,
      src: function (a, i, c) { return pictureUrl(a, c[0], "png", false); }
    });
    list.forEach(function (ar, a) { showArchive(a); });
    say(total + " pictures of " + list.length + (list.length === 1 ? " archive" : " archives") +
        ": drop a BMP or PNG file on a card, or choose one.");
  }

  // A file dropped beside the cards would be opened by the browser in place of the page:
  // there no drop is taken, and the cursor says so.
  document.addEventListener("dragover", function (e) {
    if (e.defaultPrevented) return; // over a card, which takes it
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "none";
  });
  document.addEventListener("drop", function (e) {
    if (e.defaultPrevented) return;
    e.preventDefault();
    say("Nothing was given: drop the file on the card of the picture it is to replace.");
  });

  // Leaving the page leaves the edits pending in the studio: the browser asks first.
  window.addEventListener("beforeunload", function (e) {
    for (var a = 0; a < cards.length; a++)
      if (pendingCount(a) > 0) {
        e.preventDefault();
        e.returnValue = "";
        return;
      }
  });
  document.getElementById("stop").addEventListener("click", function () {
    var pending = 0;
    for (var a = 0; a < cards.length; a++) pending += pendingCount(a);
    if (pending > 0 && !window.confirm(pending + (pending === 1 ? " edit is" : " edits are") +
                                       " pending and will not be saved. Stop the studio?"))
      return;
    api("POST", "/api/stop").then(function () { say("The studio has stopped: close this page."); });
  });
  build(JSON.parse(document.getElementById("studio-index").textContent));
})();
