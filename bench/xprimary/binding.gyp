# The mark a Linux read is held against: X's PRIMARY selection read in the
# bench's own process over xcb, one synchronous call per read.
{
  'targets': [
    {
      'target_name': 'xprimary',
      'sources': ['xprimary.cc'],
      'include_dirs': ["<!(node -p \"require('node-addon-api').include_dir\")"],
      'defines': ['NAPI_VERSION=1', 'NAPI_CPP_EXCEPTIONS'],
      'cflags!': ['-fno-exceptions'],
      'cflags_cc!': ['-fno-exceptions', '-std=gnu++14'],
      'cflags_cc': ['-std=c++17', '-fexceptions', '-fvisibility=hidden'],
      'libraries': ['<!@(pkg-config --libs xcb)'],
    },
  ],
}
