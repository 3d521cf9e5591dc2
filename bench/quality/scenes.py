"""Test clips with a known answer, made from the photographs of Debian's plasma-workspace-wallpapers.

Each scene is a run of progressive pictures at twice the frame rate, one per field time: P[0],
P[1], ... Interlaced frame t takes its top field (rows 0, 2, 4, ...) from P[2t] and its bottom field
from P[2t+1]. Motion below a pixel comes from rendering at two or three times the size and
averaging down, so a shift of one source pixel is a third or half of an output pixel."""

import os
import shutil
import subprocess

import numpy as np

W, H = 720, 480
WALLPAPERS = os.environ.get("VELMO_WALLPAPERS", "/usr/share/wallpapers")


class Scene:
    """fields: (2N, H, W, 4) uint8 pictures in blue, green, red, unused order, one per field time.
    clean: (2N, H, W) float32 luma of the same pictures without noise (used for the masks)."""

    def __init__(self, name, title, fields, clean):
        self.name = name
        self.title = title
        self.fields = fields
        self.clean = clean

    @property
    def frames(self):
        return len(self.fields) // 2


def photo(name, size="2560x1600"):
    """A wallpaper decoded to float32 RGB of shape (H, W, 3)."""
    path = os.path.join(WALLPAPERS, name, "contents", "images", size + ".jpg")
    if not os.path.exists(path):
        raise SystemExit(f"quality: {path} is missing; install plasma-workspace-wallpapers "
                         "(scripts/setup.sh)")
    w, h = (int(v) for v in size.split("x"))
    ffmpeg = shutil.which(os.environ.get("VELMO_FFMPEG", "ffmpeg"))
    raw = subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-i", path,
                          "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 3).astype(np.float32)


def shrink(img, k):
    """Averages k x k blocks: (H*k, W*k, C) to (H, W, C)."""
    h, w = img.shape[0] // k, img.shape[1] // k
    rows = sum(img[i:h * k:k, :w * k] for i in range(k))
    return sum(rows[:, j::k] for j in range(k)) / (k * k)


def view(img, x, y, k, w=W, h=H):
    """The w x h picture seen through a window at source pixel (x, y), shrunk k times."""
    return shrink(img[y:y + h * k, x:x + w * k], k)


def to_bgra(rgb):
    """float RGB pictures (..., 3) to rounded uint8 BGRA (..., 4), byte 3 zero."""
    rgb = np.clip(np.rint(rgb), 0, 255).astype(np.uint8)
    out = np.zeros(rgb.shape[:-1] + (4,), np.uint8)
    out[..., 0] = rgb[..., 2]
    out[..., 1] = rgb[..., 1]
    out[..., 2] = rgb[..., 0]
    return out


def clean_luma(bgra):
    b, g, r = (bgra[..., i].astype(np.float32) for i in range(3))
    return 0.299 * r + 0.587 * g + 0.114 * b


def _scene(name, title, rgb_fields, noise=None):
    """Rounds the float pictures to BGRA; noise(i) gives the noise added to picture i."""
    fields, clean = [], []
    for i, rgb in enumerate(rgb_fields):
        pic = to_bgra(rgb)
        clean.append(clean_luma(pic))
        if noise is not None:
            pic = to_bgra(rgb + noise(i))
        fields.append(pic)
    return Scene(name, title, np.stack(fields), np.stack(clean))


def slow_pan(n):
    """A forest path panned a third of a pixel a field to the right and down."""
    img = photo("Path")
    return _scene("slow-pan", "slow sub-pixel pan (1/3 px a field, diagonal)",
                  (view(img, 40 + i, 40 + i, 3) for i in range(2 * n)))


def fast_pan(n):
    """Cups panned 5 pixels a field to the left and 2 down."""
    img = photo("ColorfulCups")
    return _scene("fast-pan", "fast pan (5 px right, 2 px down a field)",
                  (view(img, 10 * i, 4 * i, 2) for i in range(2 * n)))


def _disc_alpha(radius, k):
    """Anti-aliased disc at k times the size: (2r*k, 2r*k, 1) coverage from 0 to 1."""
    d = 2 * radius * k
    yy, xx = np.mgrid[0:d, 0:d].astype(np.float32) + 0.5
    dist = np.hypot(xx - d / 2, yy - d / 2)
    return np.clip(radius * k - dist + 0.5, 0, 1)[..., None]


def moving_ball(n):
    """A still autumn photograph with a small ball (a disc cut from another photograph) crossing
    it 3 pixels right and 4/3 down a field."""
    k = 3
    background = photo("FallenLeaf")[60:60 + H * k, 200:200 + W * k]
    texture = photo("OneStandsOut")
    radius = 28
    alpha = _disc_alpha(radius, k)
    d = alpha.shape[0]
    ball = texture[900:900 + d, 1100:1100 + d]

    def pictures():
        for i in range(2 * n):
            x, y = 300 + 9 * i, 450 + 4 * i
            img = background.copy()
            patch = img[y:y + d, x:x + d]
            img[y:y + d, x:x + d] = patch * (1 - alpha) + ball * alpha
            yield shrink(img, k)
    return _scene("ball", "still scene, small moving ball (3 px a field)", pictures())


def _text_panel(w, h):
    """Black text in three sizes on a white panel, rendered by Matplotlib's Agg (DejaVu Sans)."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    fig = Figure(figsize=(w / 100, h / 100), dpi=100, facecolor="white")
    canvas = FigureCanvasAgg(fig)
    lines = [(0.88, 8, "Velmo 720x480 still caption, small type"),
             (0.74, 8, "0123456789 ABCDEFGHIJKLM nopqrstuvwxyz"),
             (0.55, 12, "Chapter 3: Harbour at dusk"),
             (0.30, 20, "LIVE  19:42"),
             (0.08, 10, "the quick brown fox jumps over")]
    for y, size, text in lines:
        fig.text(0.03, y, text, fontsize=size, family="DejaVu Sans", color="black")
    canvas.draw()
    rgba = np.asarray(canvas.buffer_rgba())[:h, :w, :3]
    return rgba.astype(np.float32)


def _line_panel(w, h):
    """Fine horizontal lines, still: black one-row lines every 2, 3 and 4 rows, and a block of
    two-row lines every 4 rows, on white."""
    panel = np.full((h, w, 3), 255.0, np.float32)
    quarter = w // 4
    rows = np.arange(h)
    for j, (period, thick) in enumerate([(2, 1), (3, 1), (4, 1), (4, 2)]):
        dark = (rows % period) < thick
        panel[dark, j * quarter:(j + 1) * quarter - 4] = 20.0
    return panel


def text_and_lines(n):
    """Left half still: text, fine horizontal lines and a photograph; right half: a wooden deck
    moving 1.5 pixels down and half a pixel right a field."""
    half = W // 2
    still = np.empty((H, half, 3), np.float32)
    still[0:160] = _text_panel(half, 160)
    still[160:280] = _line_panel(half, 120)
    still[280:H] = view(photo("Grey"), 1200, 600, 2, w=half, h=H - 280)
    deck = photo("BytheWater")

    def pictures():
        for i in range(2 * n):
            frame = np.empty((H, W, 3), np.float32)
            frame[:, :half] = still
            frame[:, half:] = view(deck, 600 + i, 300 + 3 * i, 2, w=W - half)
            yield frame
    return _scene("text-lines", "still text and fine lines beside a moving region", pictures())


def noisy_still(n, sigma=3.0, seed=17):
    """A still photograph of a pier with independent Gaussian noise (sigma 3 on each colour
    channel) in every field, as a capture card adds it."""
    img = view(photo("ColdRipple"), 200, 40, 3)
    rng = np.random.default_rng(seed)
    return _scene("noisy-still", f"still scene, light per-field noise (sigma {sigma:g})",
                  [img] * (2 * n), lambda i: rng.normal(0.0, sigma, img.shape).astype(np.float32))


def field_check(n=6):
    """Every field a different photograph: the two fields of a frame differ completely, so the
    rows a method keeps can only match the picture of one field time."""
    names = ["Path", "ColorfulCups", "FallenLeaf", "BytheWater"]
    imgs = [photo(p) for p in names]
    return _scene("field-check", "field check",
                  (view(imgs[i % 4], 37 * i, 23 * i, 2) for i in range(2 * n)))


def spokes(n, k=3):
    """Thin dark lines at every angle (a wheel of 36 spokes of constant width, on a light ground)
    turning a third of a degree a field about the picture's centre: edges in motion at every
    slope, from flat to steep."""
    yy, xx = np.mgrid[0:H * k, 0:W * k].astype(np.float32)
    xx = (xx + 0.5) / k - W / 2
    yy = (yy + 0.5) / k - H / 2
    r = np.hypot(xx, yy)
    phi = np.arctan2(yy, xx)
    spokes_n = 36

    def pictures():
        for i in range(2 * n):
            theta = np.deg2rad(i / 3.0)
            # Distance from the nearest spoke's line, in pixels; lines 1.2 pixels wide.
            a = np.mod(phi - theta, 2 * np.pi / spokes_n)
            a = np.minimum(a, 2 * np.pi / spokes_n - a)
            dist = r * np.sin(a)
            ink = np.clip(0.6 - dist + 0.5, 0, 1) * (r > 12)
            grey = 235 - 215 * ink
            rgb = np.stack([grey, grey * 0.97, grey * 0.92], axis=-1)
            yield shrink(rgb, k)
    return _scene("spokes", "thin lines at every angle, turning (1/3 degree a field)", pictures())


def half_pixel_pan(n):
    """A photograph of a harbour panned half a pixel a field to the right."""
    img = photo("Kite")
    return _scene("half-pan", "slow pan of a photograph (1/2 px a field)",
                  (view(img, 300 + i, 200, 2) for i in range(2 * n)))


SCENES = {"slow-pan": slow_pan, "fast-pan": fast_pan, "ball": moving_ball,
          "text-lines": text_and_lines, "noisy-still": noisy_still,
          "spokes": spokes, "half-pan": half_pixel_pan}


def interlace(fields):
    """Weaves fields P[2t] (top) and P[2t+1] (bottom) into interlaced frames."""
    frames = fields[0::2].copy()
    frames[:, 1::2] = fields[1::2, 1::2]
    return frames
