#!/usr/bin/env python3
"""Checks of the picture-quality benchmark's own parts on small made-up frames: the scores, the
masks, the field weaving and the plain baselines; and, given the velmo program, which field velmo
keeps and that it passes still pixels through untouched.

    test_quality.py [VELMO]"""

import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import methods  # noqa: E402
import metrics  # noqa: E402
import scenes  # noqa: E402

VELMO = None


def bgra(values):
    """A grey frame stack (N, H, W) to BGRA with the same value in blue, green and red."""
    v = np.asarray(values, np.uint8)
    out = np.zeros(v.shape + (4,), np.uint8)
    out[..., 0] = out[..., 1] = out[..., 2] = v
    return out


def ssim_direct(x, y):
    """SSIM computed the slow way: the full 11 x 11 Gaussian window at every pixel."""
    t = metrics._gaussian_taps().astype(np.float64)
    win = np.outer(t, t)
    px = np.pad(x.astype(np.float64), 5, mode="reflect")
    py = np.pad(y.astype(np.float64), 5, mode="reflect")
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    out = np.zeros(x.shape)
    for i in range(x.shape[0]):
        for j in range(x.shape[1]):
            a = px[i:i + 11, j:j + 11]
            b = py[i:i + 11, j:j + 11]
            ma, mb = (win * a).sum(), (win * b).sum()
            va = (win * a * a).sum() - ma * ma
            vb = (win * b * b).sum() - mb * mb
            cov = (win * a * b).sum() - ma * mb
            out[i, j] = ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) *
                                                                (va + vb + c2))
    return out


class Scores(unittest.TestCase):
    def test_psnr_of_known_errors(self):
        ref = np.zeros((2, 4, 4), np.float32)
        self.assertAlmostEqual(metrics.psnr(ref + 1, ref), 20 * math.log10(255), places=6)
        self.assertAlmostEqual(metrics.psnr(ref + 255, ref), 0.0, places=6)
        self.assertEqual(metrics.psnr(ref, ref), float("inf"))
        # Errors only outside the mask: the masked score is exact, the whole frame's is not.
        test = ref.copy()
        test[:, 0, 0] = 10
        mask = np.ones_like(ref, bool)
        mask[:, 0, 0] = False
        self.assertEqual(metrics.psnr(test, ref, mask), float("inf"))
        self.assertAlmostEqual(metrics.psnr(test, ref),
                               10 * math.log10(255 ** 2 / (100 * 2 / 32)), places=6)
        self.assertIsNone(metrics.psnr(test, ref, np.zeros_like(mask)))

    def test_luma_weights(self):
        px = np.array([[[10, 20, 30, 99]]], np.uint8)  # blue 10, green 20, red 30
        self.assertAlmostEqual(float(metrics.luma(px)[0, 0]),
                               0.299 * 30 + 0.587 * 20 + 0.114 * 10, places=4)

    def test_ssim_matches_the_direct_sum(self):
        rng = np.random.default_rng(1)
        x = rng.integers(0, 256, (13, 17)).astype(np.float32)
        y = np.clip(x + rng.normal(0, 20, x.shape), 0, 255).astype(np.float32)
        np.testing.assert_allclose(metrics.ssim_map(y, x), ssim_direct(y, x), atol=2e-4)
        np.testing.assert_allclose(metrics.ssim_map(np.stack([x, y]), np.stack([x, x]))[1],
                                   ssim_direct(y, x), atol=2e-4)
        self.assertTrue(np.allclose(metrics.ssim_map(x, x), 1.0, atol=1e-5))

    def test_moving_mask_looks_at_the_previous_and_own_fields(self):
        clean = np.zeros((8, 3, 3), np.float32)
        clean[3:, 0, 0] = 50   # changes from field 2 to 3, within frame 1
        clean[4:, 1, 1] = 50   # changes from field 3 to 4: frame 1's last field to frame 2's first
        clean[4:, 2, 2] = 1    # one level: still
        m1, m2, m3 = (metrics.moving_mask(clean, t) for t in (1, 2, 3))
        self.assertEqual((m1[0, 0], m1[1, 1]), (True, False))
        self.assertEqual((m2[0, 0], m2[1, 1]), (False, True))
        self.assertEqual((m3[0, 0], m3[1, 1]), (False, False))
        self.assertFalse(m1[2, 2] or m2[2, 2] or m3[2, 2])

    def test_passed_through_ignores_byte_3(self):
        a = bgra([[[1, 2]]])
        b = a.copy()
        b[..., 3] = 7
        b[0, 0, 1, 1] = 3
        np.testing.assert_array_equal(metrics.passed_through(b, a), [[[True, False]]])

    def test_switching_rate_counts_changes_of_state_on_still_pixels(self):
        passed = np.array([[[1, 1, 0, 1]], [[0, 1, 0, 0]], [[1, 1, 0, 0]]], bool)
        still = np.ones_like(passed)
        still[:, :, 3] = False        # pixel 3 moves: not counted
        # frame 0 -> 1: pixel 0 flips; 1 -> 2: pixel 0 flips back. 2 flips of 6 counted states.
        self.assertAlmostEqual(metrics.switching_rate(passed, still), 2 / 6)
        self.assertIsNone(metrics.switching_rate(passed[:1], still[:1]))


class Weaving(unittest.TestCase):
    def test_interlace_takes_the_top_field_first(self):
        fields = bgra(np.arange(4)[:, None, None] * np.ones((4, 4, 2)))  # field i is all i
        frames = scenes.interlace(fields)
        self.assertEqual(frames.shape, (2, 4, 2, 4))
        np.testing.assert_array_equal(frames[1, :, 0, 0], [2, 3, 2, 3])

    def test_baselines_rebuild_the_bottom_field(self):
        col = np.array([10, 99, 21, 99, 40, 99], np.uint8)[None, :, None]
        frames = bgra(col)
        np.testing.assert_array_equal(methods.linear(frames)[0, :, 0, 0],
                                      [10, 16, 21, 31, 40, 40])   # (10+21+1)//2 = 16
        np.testing.assert_array_equal(methods.line_doubling(frames)[0, :, 0, 0],
                                      [10, 10, 21, 21, 40, 40])


class Velmo(unittest.TestCase):
    def setUp(self):
        if VELMO is None:
            self.skipTest("no velmo program given")

    def test_keeps_the_top_field_and_still_pixels(self):
        """Every field different in the left half, all fields alike in the right half: velmo with
        top-down rows keeps the top field everywhere, rebuilds the bottom field from it where the
        picture moves, and passes the woven input through bit for bit where nothing moves."""
        rng = np.random.default_rng(3)
        n, h, w = 4, 24, 32
        half = w // 2
        fields = rng.integers(0, 256, (2 * n, h, w)).astype(np.uint8)
        fields[:, :, half:] = fields[0, :, half:]
        frames = scenes.interlace(bgra(fields))
        out = methods.run_velmo(VELMO, methods.VELMO_TOP + ["--threshold", "0", "--interpolation", "linear"],
                                frames)
        # The default rebuild, along edges: other values in the moving half, the same kept field
        # and still half.
        edge = methods.run_velmo(VELMO, methods.VELMO_TOP + ["--threshold", "0"], frames)
        for t in range(1, n):
            np.testing.assert_array_equal(out[t, 0::2, :, 0], fields[2 * t, 0::2])
            above = fields[2 * t, 0:h - 2:2, :half] // 2
            below = fields[2 * t, 2:h:2, :half] // 2
            np.testing.assert_array_equal(out[t, 1:h - 1:2, :half, 0], above + below)
            np.testing.assert_array_equal(out[t, :, half:, :3], frames[t, :, half:, :3])
            np.testing.assert_array_equal(edge[t, 0::2, :, 0], fields[2 * t, 0::2])
            np.testing.assert_array_equal(edge[t, :, half:, :3], frames[t, :, half:, :3])


if __name__ == "__main__":
    if len(sys.argv) > 1:
        VELMO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
