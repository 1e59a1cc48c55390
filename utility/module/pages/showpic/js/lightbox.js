// Picture slide show: links with rel="lightbox[group]" open their picture
// over the page; the arrows and the keys left/right (or p/n) step through
// the group, Escape, x or c close it.
(function () {
  var group = [], current = 0;

  function build() {
    var body = document.body;
    var overlay = Quill.make("div", { id: "lightboxOverlay" }, body);
    var box = Quill.make("div", { id: "lightbox" }, body);
    var frame = Quill.make("div", { id: "lightboxFrame" }, box);
    Quill.make("img", { id: "lightboxImage", src: "" }, frame);
    var loading = Quill.make("img", { id: "lightboxLoading", src: "js/images/loading.gif" }, frame);
    var prev = Quill.make("a", { id: "lightboxPrev", href: "#" }, frame);
    var next = Quill.make("a", { id: "lightboxNext", href: "#" }, frame);
    var data = Quill.make("div", { id: "lightboxData" }, box);
    var close = Quill.make("img", { id: "lightboxClose", src: "js/images/close.gif" }, data);
    Quill.make("span", { id: "lightboxCaption" }, data);
    Quill.make("span", { id: "lightboxNumber" }, data);
    loading.style.display = "none";
    overlay.onclick = end;
    close.onclick = end;
    prev.onclick = function () { show(current - 1); return false; };
    next.onclick = function () { show(current + 1); return false; };
  }

  function start(link) {
    var rel = link.getAttribute("rel"), links = document.getElementsByTagName("a");
    group = [];
    for (var i = 0; i < links.length; i++)
      if (links[i].getAttribute("href") && links[i].getAttribute("rel") == rel)
        group.push({ href: links[i].getAttribute("href"), title: links[i].getAttribute("title") || "" });
    current = 0;
    for (var k = 0; k < group.length; k++) if (group[k].href == link.getAttribute("href")) current = k;
    var size = Quill.pageSize(), overlay = Quill.byId("lightboxOverlay");
    overlay.style.height = size.height + "px";
    Quill.fade(overlay, 0, 0.8, 200);
    var box = Quill.byId("lightbox");
    box.style.top = (size.scrollTop + size.viewHeight / 10) + "px";
    box.style.display = "";
    show(current);
    document.onkeydown = keys;
  }

  function show(index) {
    if (index < 0 || index >= group.length) return;
    current = index;
    var image = Quill.byId("lightboxImage"), loading = Quill.byId("lightboxLoading");
    loading.style.display = "";
    image.style.visibility = "hidden";
    var preload = new Image();
    preload.onload = function () {
      image.src = group[index].href;
      loading.style.display = "none";
      image.style.visibility = "visible";
      Quill.byId("lightboxData").style.width = (preload.width + 20) + "px";
      Quill.fade(image, 0, 1, 200);
    };
    preload.src = group[index].href;
    Quill.byId("lightboxCaption").innerHTML = "";
    Quill.byId("lightboxCaption").appendChild(document.createTextNode(group[index].title));
    Quill.byId("lightboxNumber").innerHTML = group.length > 1 ? (index + 1) + " / " + group.length : "";
    Quill.byId("lightboxPrev").style.display = index > 0 ? "" : "none";
    Quill.byId("lightboxNext").style.display = index + 1 < group.length ? "" : "none";
  }

  function end() {
    Quill.byId("lightbox").style.display = "none";
    Quill.fade(Quill.byId("lightboxOverlay"), 0.8, 0, 200, function () {
      Quill.byId("lightboxOverlay").style.display = "none";
    });
    document.onkeydown = null;
  }

  function keys(e) {
    e = e || window.event;
    var code = e.keyCode, key = String.fromCharCode(code).toLowerCase();
    if (code == 27 || key == "x" || key == "c") end();
    else if (code == 37 || key == "p") show(current - 1);
    else if (code == 39 || key == "n") show(current + 1);
  }

  Quill.on(window, "load", function () {
    build();
    var links = document.getElementsByTagName("a");
    for (var i = 0; i < links.length; i++) {
      var rel = links[i].getAttribute("rel") || "";
      if (rel.toLowerCase().indexOf("lightbox") == 0)
        links[i].onclick = function () { start(this); return false; };
    }
  });
})();
