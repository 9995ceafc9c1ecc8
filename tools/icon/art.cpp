#include "tools/icon/art.h"

#include <algorithm>
#include <cmath>

namespace icon {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSubsamples = 8;  // per axis, for smooth edges

struct Point {
  double x, y;
};

double Distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Distance from p to the segment a-b.
double SegmentDistance(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return Distance(p, {a.x + t * dx, a.y + t * dy});
}

// The picture, in pixel units with y growing downwards.
constexpr Point kCentre{16, 16};
constexpr double kBadgeRadius = 15.6;
constexpr Point kDial{16, 16.5};       // centre of the gauge
constexpr double kDialRadius = 9.6;    // middle of the gauge's arc
constexpr double kArcHalfWidth = 1.35;
constexpr double kArcFrom = -25;       // degrees, counter-clockwise from the right
constexpr double kArcTo = 205;
constexpr double kNeedleAngle = 52;
constexpr double kNeedleLength = 8.0;
constexpr double kNeedleHalfWidth = 1.3;
constexpr double kHubRadius = 2.3;
constexpr double kDotRadius = 1.75;
constexpr Point kDots[] = {{10.2, 25.2}, {16, 26.6}, {21.8, 25.2}};

// The two colours of the page's gradient, which runs at 45 degrees from the
// lower left corner to the upper right one.
constexpr double kFrom[3] = {0x6e, 0x7d, 0xff};
constexpr double kTo[3] = {0x00, 0xb5, 0xe2};

bool OnArc(Point p) {
  double angle = std::atan2(kDial.y - p.y, p.x - kDial.x) * 180 / kPi;
  if (angle < kArcFrom - 1e-9) angle += 360;
  if (angle >= kArcFrom && angle <= kArcTo) return std::abs(Distance(p, kDial) - kDialRadius) <= kArcHalfWidth;
  // Round ends.
  auto end = [](double deg) {
    double rad = deg * kPi / 180;
    return Point{kDial.x + kDialRadius * std::cos(rad), kDial.y - kDialRadius * std::sin(rad)};
  };
  return Distance(p, end(kArcFrom)) <= kArcHalfWidth || Distance(p, end(kArcTo)) <= kArcHalfWidth;
}

bool OnNeedle(Point p) {
  double rad = kNeedleAngle * kPi / 180;
  Point tip{kDial.x + kNeedleLength * std::cos(rad), kDial.y - kNeedleLength * std::sin(rad)};
  return SegmentDistance(p, kDial, tip) <= kNeedleHalfWidth || Distance(p, kDial) <= kHubRadius;
}

bool OnDot(Point p) {
  return std::any_of(std::begin(kDots), std::end(kDots), [&](Point d) { return Distance(p, d) <= kDotRadius; });
}

// The colour at one sample point, premultiplied, each part from 0 to 1.
std::array<double, 4> Sample(Point p) {
  if (Distance(p, kCentre) > kBadgeRadius) return {0, 0, 0, 0};
  if (OnArc(p) || OnNeedle(p) || OnDot(p)) return {1, 1, 1, 1};
  double t = std::clamp((p.x + (kSize - p.y)) / (2.0 * kSize), 0.0, 1.0);
  std::array<double, 4> c{};
  for (int i = 0; i < 3; i++) c[i] = (kFrom[i] + (kTo[i] - kFrom[i]) * t) / 255;
  c[3] = 1;
  return c;
}

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

Pixels DrawMark() {
  Pixels out;
  for (int y = 0; y < kSize; y++) {
    for (int x = 0; x < kSize; x++) {
      std::array<double, 4> sum{};
      for (int sy = 0; sy < kSubsamples; sy++) {
        for (int sx = 0; sx < kSubsamples; sx++) {
          auto c = Sample({x + (sx + 0.5) / kSubsamples, y + (sy + 0.5) / kSubsamples});
          for (int i = 0; i < 4; i++) sum[i] += c[i];
        }
      }
      constexpr double n = kSubsamples * kSubsamples;
      double alpha = sum[3] / n;
      Rgba& px = out[static_cast<size_t>(y * kSize + x)];
      px.a = ToByte(alpha);
      if (px.a == 0) continue;  // fully transparent pixels stay black
      px.r = ToByte(sum[0] / n / alpha);
      px.g = ToByte(sum[1] / n / alpha);
      px.b = ToByte(sum[2] / n / alpha);
    }
  }
  return out;
}

}  // namespace icon
