// The LAPACK routines the model calls, bound by hand: the symmetric indefinite factorisation
// and inverse of a matrix packed by columns. Every argument goes by address, and each
// character argument has its length passed at the end of the list.
#pragma once

#include <cstddef>

extern "C" {
// Factorises the packed symmetric matrix ap (n x n, triangle uplo) in place; ipiv (n) the
// pivots; info 0 on success, i > 0 when the diagonal block i is exactly singular.
void dsptrf_(const char* uplo, const int* n, double* ap, int* ipiv, int* info,
             std::size_t uplo_len);
// Overwrites the factors of dsptrf_ with the packed inverse; work (n).
void dsptri_(const char* uplo, const int* n, double* ap, const int* ipiv, double* work, int* info,
             std::size_t uplo_len);
}
