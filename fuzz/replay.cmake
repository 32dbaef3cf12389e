# Every fuzz target, built for the regular test run: it replays the seeds and
# the findings kept under fuzz/regressions/<target>/ (an abort or a sanitizer
# report fails the test).
foreach(target IN LISTS FUZZ_TARGETS)
  string(REPLACE "fuzz_" "" corpus ${target})
  add_executable(replay_${corpus} ${PROJECT_SOURCE_DIR}/fuzz/${target}.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(replay_${corpus} PRIVATE tablica_app ${FUZZ_LIBRARIES_${target}})
  add_test(NAME fuzz_replay_${corpus}
    COMMAND replay_${corpus} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${corpus} ${PROJECT_SOURCE_DIR}/fuzz/regressions/${corpus})
endforeach()

# Nothing to replay is a failure, so a renamed or emptied corpus cannot pass.
# The empty corpus holds only the hidden file that keeps a folder in the repository.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fuzz-empty-corpus/.keep "")
add_test(NAME fuzz_replay_fails_on_a_missing_corpus
  COMMAND replay_frame ${PROJECT_SOURCE_DIR}/fuzz/corpus/no-such-target)
add_test(NAME fuzz_replay_fails_on_an_empty_corpus
  COMMAND replay_frame ${CMAKE_CURRENT_BINARY_DIR}/fuzz-empty-corpus)
set_tests_properties(fuzz_replay_fails_on_a_missing_corpus fuzz_replay_fails_on_an_empty_corpus
  PROPERTIES WILL_FAIL TRUE)
