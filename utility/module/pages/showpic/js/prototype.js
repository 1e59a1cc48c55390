// Small DOM helpers for the picture slide show.
var Quill = {
  byId: function (id) { return document.getElementById(id); },
  make: function (tag, attrs, parent) {
    var e = document.createElement(tag);
    for (var k in attrs) if (attrs.hasOwnProperty(k)) e.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(e);
    return e;
  },
  on: function (e, name, f) {
    if (e.addEventListener) e.addEventListener(name, f, false);
    else e.attachEvent("on" + name, f);
  },
  pageSize: function () {
    var d = document.documentElement, b = document.body;
    return {
      width: Math.max(d.scrollWidth, b.scrollWidth, d.clientWidth),
      height: Math.max(d.scrollHeight, b.scrollHeight, d.clientHeight),
      viewHeight: window.innerHeight || d.clientHeight,
      scrollTop: window.pageYOffset || d.scrollTop || b.scrollTop || 0
    };
  }
};
