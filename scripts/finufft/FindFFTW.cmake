# Finds the system's FFTW (Debian's libfftw3-dev) for FINUFFT's build: double
# and single precision with their threads and OpenMP libraries, as imported
# targets FFTW::Double, FFTW::Float, FFTW::DoubleThreads, FFTW::FloatThreads,
# FFTW::DoubleOpenMP and FFTW::FloatOpenMP.
find_path(FFTW_INCLUDE_DIRS fftw3.h)
set(FFTW_FOUND TRUE)
set(kinds Double Float DoubleThreads FloatThreads DoubleOpenMP FloatOpenMP)
set(names fftw3 fftw3f fftw3_threads fftw3f_threads fftw3_omp fftw3f_omp)
foreach(kind name IN ZIP_LISTS kinds names)
  find_library(FFTW_${kind}_LIB ${name})
  if(NOT FFTW_${kind}_LIB OR NOT FFTW_INCLUDE_DIRS)
    set(FFTW_FOUND FALSE)
  elseif(NOT TARGET FFTW::${kind})
    add_library(FFTW::${kind} UNKNOWN IMPORTED)
    set_target_properties(FFTW::${kind} PROPERTIES IMPORTED_LOCATION "${FFTW_${kind}_LIB}"
                          INTERFACE_INCLUDE_DIRECTORIES "${FFTW_INCLUDE_DIRS}")
  endif()
endforeach()
if(FFTW_FIND_REQUIRED AND NOT FFTW_FOUND)
  message(FATAL_ERROR "FFTW (double and single precision, threads, OpenMP) not found")
endif()
