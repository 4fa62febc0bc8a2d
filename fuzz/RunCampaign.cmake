# Runs one fuzzer over its seed corpus for a fixed number of runs with a fixed
# seed. -DFUZZER=... -DSEEDS=dir -DSCRATCH=dir -DRUNS=n [-DARGS=list]
# [-DEXTRA_SEEDS=dir: more seeds from the build tree, when it exists]
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
set(Corpora ${SCRATCH} ${SEEDS})
if(EXTRA_SEEDS AND IS_DIRECTORY ${EXTRA_SEEDS})
  list(APPEND Corpora ${EXTRA_SEEDS})
endif()
execute_process(
  COMMAND ${FUZZER} -seed=1 -runs=${RUNS} -print_final_stats=1 -artifact_prefix=${SCRATCH}/ ${ARGS} ${Corpora}
  RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${Result})")
endif()
