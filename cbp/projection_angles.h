// The projection angles of a slice as the scan gives them (measured, uneven,
// over half a turn or a whole one), and what the back-projection makes of
// them: the cosine and sine of each, and the weight of each projection.
//
// Filtered back-projection integrates over the directions of half a turn.
// Each projection stands for the directions nearer to it than to its
// neighbours: half the gap to each neighbour, angles taken modulo pi (a
// projection at theta + pi sees the same lines as one at theta). Its weight is
// that stretch over pi / M, the stretch of every projection of a uniform
// half-turn scan, whose weights are therefore 1 (to rounding). The weights of
// any scan add up to M. So a half-turn scan that repeats its first angle at
// its end gives the two ends half a weight each, a whole-turn scan halves the
// stretches of its pairs of opposite projections, and an uneven scan weights
// its wider steps more.
#pragma once

#include <cuda_runtime.h>

#include <vector>

#include "status.h"

// Refuses angles that an engine of M projections cannot take: a count other
// than M, or an angle that is not finite. Code kEngineBadArgument with the
// message the caller shows. An empty list is accepted: the uniform half-turn.
Status CheckProjectionAngles(const std::vector<double>& radians, int M);

// Per projection, the stretch of directions it covers over pi / M (see
// above). The angles must be finite; an empty list gives an empty list.
std::vector<double> ProjectionWeights(const std::vector<double>& radians);

// The same into *weights without throwing: false (and *weights empty) when
// memory runs out.
bool WeighProjections(const std::vector<double>& radians, std::vector<double>* weights);

// The table the back-projection reads: the cosine (x) and sine (y) of each
// angle, computed in double and rounded to float. CS holds radians.size()
// entries.
void TabulateGivenAngles(const std::vector<double>& radians, float2* CS);

// The uniform half-turn: projection m at m pi / M, m = 0 .. M - 1.
std::vector<double> UniformHalfTurn(int M);
