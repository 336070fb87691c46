# Matrices against Eigen (header-only, benchmarks only).
find_package(Eigen3 REQUIRED NO_MODULE)
target_link_libraries(bench_media_math PRIVATE media Eigen3::Eigen)
