// Start screen: a fountain of pixel sprites on the dark backdrop while the
// page's main script loads. The page root replaces the whole "root" element
// on its first render, and the frame loop ends once the canvas is gone.
(function () {
  "use strict";

  var GRAVITY = 0.05;
  var BUILTIN_SPRITES = { pumpkin: "/images/decor/pumpkin.png" };
  var DEFAULT_COUNT = 26;
  var MAX_COUNT = 80;
  var WAIT_MS = 400;
  var LAUNCH_BELOW = 30;
  var SIDE_MARGIN = 120;

  var canvas = document.getElementById("splash-canvas");
  if (!canvas) return;
  var ctx = canvas.getContext("2d");

  // Setting the size also clears the canvas.
  function resize() {
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
  }
  resize();
  window.addEventListener("resize", resize);

  function readSetting() {
    var bridge = window.__BREVANTO_INTERNALS__;
    if (!bridge || typeof bridge.invoke !== "function") return Promise.resolve(null);
    try {
      return Promise.resolve(bridge.invoke("get_live")).then(
        function (live) {
          if (live && typeof live.decor === "object" && live.decor !== null) return live.decor.splash;
          return null;
        },
        function () {
          return null;
        }
      );
    } catch (e) {
      return Promise.resolve(null);
    }
  }

  function spriteSource(sprite) {
    if (typeof sprite !== "string") return BUILTIN_SPRITES.pumpkin;
    if (Object.prototype.hasOwnProperty.call(BUILTIN_SPRITES, sprite)) return BUILTIN_SPRITES[sprite];
    if (sprite.indexOf("https://") === 0) return sprite;
    return BUILTIN_SPRITES.pumpkin;
  }

  function spriteCount(value) {
    var n = Number(value);
    if (!isFinite(n) || n <= 0) n = DEFAULT_COUNT;
    return Math.min(Math.floor(n + 0.5), MAX_COUNT);
  }

  function makeParticle(seeded) {
    var W = canvas.width;
    var H = canvas.height;
    var vx0 = (Math.random() - 0.5) * 3.4;
    var vMax = Math.sqrt(2 * GRAVITY * H * 0.92);
    var vy0 = -vMax * (0.55 + 0.45 * Math.random());
    var flight = (2 * -vy0) / GRAVITY;
    var age = seeded ? Math.random() * flight : 0;
    return {
      x: W * (0.1 + 0.8 * Math.random()) + vx0 * age,
      y: H + LAUNCH_BELOW + vy0 * age + 0.5 * GRAVITY * age * age,
      size: 24 + 20 * Math.random(),
      vx: vx0,
      vy: vy0 + GRAVITY * age,
      rotation: (Math.random() - 0.5) * 0.8,
      vRot: (Math.random() - 0.5) * 0.04,
      alpha: 0.5 + 0.45 * Math.random(),
    };
  }

  function start(s) {
    if (!s || typeof s !== "object" || s.enabled !== true) return;
    var count = spriteCount(s.count);
    var image = new Image();
    image.src = spriteSource(s.sprite);
    var particles = [];
    for (var i = 0; i < count; i++) particles.push(makeParticle(true));

    function frame() {
      if (!canvas.isConnected) return;
      var W = canvas.width;
      var H = canvas.height;
      ctx.clearRect(0, 0, W, H);
      var ready = image.complete && image.naturalWidth > 0;
      for (var i = 0; i < particles.length; i++) {
        var p = particles[i];
        p.vy += GRAVITY;
        p.x += p.vx;
        p.y += p.vy;
        p.rotation += p.vRot;
        if ((p.vy > 0 && p.y - p.size > H) || p.x < -SIDE_MARGIN || p.x > W + SIDE_MARGIN) {
          particles[i] = makeParticle(false);
          continue;
        }
        if (!ready) continue;
        ctx.save();
        ctx.translate(p.x, p.y);
        ctx.rotate(p.rotation);
        ctx.globalAlpha = p.alpha;
        ctx.imageSmoothingEnabled = false;
        ctx.drawImage(image, -p.size / 2, -p.size / 2, p.size, p.size);
        ctx.restore();
      }
      window.requestAnimationFrame(frame);
    }
    frame();
  }

  // The first of the setting and the time limit decides; the other is ignored.
  var decided = false;
  function decide(setting) {
    if (decided) return;
    decided = true;
    start(setting);
  }
  readSetting().then(decide);
  window.setTimeout(function () {
    decide(null);
  }, WAIT_MS);
})();
