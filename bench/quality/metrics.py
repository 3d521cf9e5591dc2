"""Picture-quality scores on luma: PSNR, SSIM, still/moving masks and the pass-through switching
rate. Frames are NumPy arrays of shape (..., H, W, 4) in velmo's byte order (blue, green, red,
unused) or already luma arrays of shape (..., H, W)."""

import numpy as np

PEAK = 255.0


def luma(frames):
    """BT.601 luma, 0.299 R + 0.587 G + 0.114 B, as float32 on the 0..255 scale."""
    f = np.asarray(frames)
    if f.ndim >= 3 and f.shape[-1] == 4:
        b = f[..., 0].astype(np.float32)
        g = f[..., 1].astype(np.float32)
        r = f[..., 2].astype(np.float32)
        return 0.299 * r + 0.587 * g + 0.114 * b
    return f.astype(np.float32)


def squared_error_sum(test_y, ref_y, mask=None):
    """Sum of squared luma differences and the number of pixels summed, over the mask if given."""
    d = np.asarray(test_y, np.float32) - np.asarray(ref_y, np.float32)
    d *= d
    if mask is None:
        return float(d.sum(dtype=np.float64)), int(d.size)
    return float(d[mask].sum(dtype=np.float64)), int(np.count_nonzero(mask))


def psnr_from_sse(sse, count):
    """PSNR in dB from a pooled sum of squared errors; inf when the pixels are identical and None
    when no pixel was counted."""
    if count == 0:
        return None
    mse = sse / count
    if mse == 0.0:
        return float("inf")
    return 10.0 * np.log10(PEAK * PEAK / mse)


def psnr(test_y, ref_y, mask=None):
    return psnr_from_sse(*squared_error_sum(test_y, ref_y, mask))


def _gaussian_taps(sigma=1.5, radius=5):
    x = np.arange(-radius, radius + 1, dtype=np.float64)
    t = np.exp(-(x * x) / (2.0 * sigma * sigma))
    return (t / t.sum()).astype(np.float32)


_TAPS = _gaussian_taps()


def _blur_axis(a, axis):
    r = len(_TAPS) // 2
    pad = [(0, 0)] * a.ndim
    pad[axis] = (r, r)
    p = np.pad(a, pad, mode="reflect")
    n = a.shape[axis]

    def shifted(k):
        index = [slice(None)] * a.ndim
        index[axis] = slice(r + k, r + k + n)
        return p[tuple(index)]

    out = _TAPS[r] * shifted(0)
    for k in range(1, r + 1):
        out += _TAPS[r + k] * (shifted(-k) + shifted(k))
    return out


def _blur(a):
    """Separable 11-tap Gaussian (sigma 1.5) over the last two axes, edges mirrored; a stack of
    frames is filtered one frame at a time, which keeps the work in the processor's caches."""
    if a.ndim > 2:
        return np.stack([_blur(f) for f in a])
    return _blur_axis(_blur_axis(a, 0), 1)


def reference_stats(ref_y):
    """Local mean and variance of the reference, shared by every method scored against it."""
    y = ref_y.astype(np.float32)
    my = _blur(y)
    return y, my, _blur(y * y) - my * my


def ssim_map(test_y, ref_y):
    """SSIM of Wang et al. (Gaussian window sigma 1.5, K1 0.01, K2 0.03, L 255) at every pixel;
    works on one frame (H, W) or a stack (N, H, W). ref_y may be the result of reference_stats."""
    y, my, syy = ref_y if isinstance(ref_y, tuple) else reference_stats(ref_y)
    x = test_y.astype(np.float32)
    c1 = (0.01 * PEAK) ** 2
    c2 = (0.03 * PEAK) ** 2
    mx = _blur(x)
    sxx = _blur(x * x) - mx * mx
    sxy = _blur(x * y) - mx * my
    return ((2 * mx * my + c1) * (2 * sxy + c2)) / ((mx * mx + my * my + c1) * (sxx + syy + c2))


def moving_mask(clean_y, t):
    """Pixels of interlaced frame t whose noise-free picture changes by more than one luma level
    across the fields 2t-1, 2t and 2t+1 (the previous frame's second field and the frame's own two
    fields). clean_y holds the noise-free progressive fields, one per field time."""
    lo = max(0, 2 * t - 1)
    window = clean_y[lo:2 * t + 2]
    return (window.max(axis=0) - window.min(axis=0)) > 1.0


def passed_through(out_frames, in_frames):
    """True where an output pixel equals the input pixel in blue, green and red."""
    o = np.ascontiguousarray(out_frames).view(np.uint32)[..., 0]
    i = np.ascontiguousarray(in_frames).view(np.uint32)[..., 0]
    return ((o ^ i) & np.uint32(0x00FFFFFF)) == 0


def switching_rate(passed, still):
    """Share of still pixels whose state (passed through or rebuilt) differs from the frame before,
    averaged over consecutive frame pairs. passed and still are (N, H, W) boolean arrays."""
    if len(passed) < 2:
        return None
    flips = 0
    count = 0
    for t in range(1, len(passed)):
        region = still[t] & still[t - 1]
        flips += int(np.count_nonzero((passed[t] != passed[t - 1]) & region))
        count += int(np.count_nonzero(region))
    return flips / count if count else None
