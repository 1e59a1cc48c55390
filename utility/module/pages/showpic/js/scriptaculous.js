// Fading for the picture slide show.
Quill.fade = function (element, from, to, ms, done) {
  var steps = Math.max(1, Math.round(ms / 20)), i = 0;
  element.style.opacity = from;
  element.style.display = "";
  var timer = window.setInterval(function () {
    i++;
    var v = from + (to - from) * i / steps;
    element.style.opacity = v;
    element.style.filter = "alpha(opacity=" + Math.round(v * 100) + ")";
    if (i >= steps) {
      window.clearInterval(timer);
      if (done) done();
    }
  }, 20);
};
