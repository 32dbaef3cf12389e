# Every fuzz target, built for the regular test run: it replays the seeds and
# the findings kept under fuzz/regressions/<target>/ (an abort or a sanitizer
# report fails the test).
foreach(target IN LISTS FUZZ_TARGETS)
  string(REPLACE "fuzz_" "" corpus ${target})
  add_executable(replay_${corpus} ${PROJECT_SOURCE_DIR}/fuzz/${target}.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(replay_${corpus} PRIVATE tablica_app)
  add_test(NAME fuzz_replay_${corpus}
    COMMAND replay_${corpus} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${corpus} ${PROJECT_SOURCE_DIR}/fuzz/regressions/${corpus})
endforeach()
