// Analytic phantom made of ellipsoids, with exact line integrals in the
// reconstruction geometry.
//
// Geometry: pixel (ix, iy) of an N x N slice lies at x = ix - (N-1)/2,
// y = (N-1)/2 - iy, relative to the rotation axis.  Projection m of M is
// taken at theta = offset + m*pi/M; its sample j is the line integral of the
// attenuation over {x cos(theta) + y sin(theta) = j - c} in the layer's plane,
// c being the rotation centre in samples.  Layer z (detector row z) is the
// plane z.  Attenuation is per pixel length.
#pragma once

#include <vector>

struct Ellipsoid {
  double cx, cy, cz;  // centre; x, y relative to the rotation axis, z = layer
  double ax, ay, az;  // semi-axes in pixels
  double angle;       // rotation about z, radians
  double value;       // attenuation per pixel added inside
};

struct Phantom {
  std::vector<Ellipsoid> parts;
};

// A handful of ellipsoids well inside radius 0.4*(width-1)/2 of the axis;
// every layer 0..height-1 is a different slice; line integrals stay O(1).
Phantom DefaultPhantom(int width, int height);

// DefaultPhantom spread twice as wide (within 0.8 of the half width), for a
// field of view wider than the detector (an offset-axis full turn).
Phantom WidePhantom(int width, int height);

// Attenuation at a point.
double PhantomValue(const Phantom& ph, double x, double y, double z);

// Exact line integral along {x cos(theta) + y sin(theta) = s} in plane z.
double PhantomRay(const Phantom& ph, double z, double theta, double s);

// Ground truth: N x N doubles, row-major, pixel (ix, iy) at the geometry above.
void PhantomSlice(const Phantom& ph, int N, double z, double* out);

// Approximate distance in pixels from (x, y) to the nearest ellipse boundary
// in plane z (a large value when no ellipsoid meets the plane).
double PhantomEdgeDistance(const Phantom& ph, double x, double y, double z);

// M x N sinogram: out[m*N + j] = PhantomRay(ph, z, offset + m*pi/M, j - centre).
void PhantomSinogram(const Phantom& ph, int N, int M, double centre, double offset,
                     double z, double* out);
