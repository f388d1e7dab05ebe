# Builds selection.node: the binding layer and the backend over the macOS
# frameworks on macOS; over Win32 on Windows (scripts/cross/win32.js builds
# the same targets from the same lists with mingw-w64 on Linux); on Linux over
# AT-SPI when pkg-config finds it, else over the simulated desktop (as
# everywhere else); watch.node, the subscription to
# a selection module's notifications of change; and desktop.node, the control of
# the simulated desktop. Where selection.node reads the real desktop, the
# simulated build of the same module sits beside it as selection_simulated.node.
{
  'target_defaults': {
    'include_dirs': [
      "<!(node -p \"require('node-addon-api').include_dir\")",
      'src',
    ],
    # A call made while a worker thread's environment is being torn down cannot
    # throw into script; node-addon-api then drops the exception instead of
    # ending the process.
    # Answers come back to the script thread through thread-safe functions,
    # which came with Node-API 4 (6, as watch.node: node-addon-api's code for
    # exactly 4 does not compile without warnings).
    'defines': ['NAPI_VERSION=6', 'NAPI_CPP_EXCEPTIONS', 'NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS'],
    'cflags!': ['-fno-exceptions'],
    'cflags_cc!': ['-fno-exceptions', '-std=gnu++14'],
    'cflags_cc': ['-std=c++17', '-fexceptions', '-fvisibility=hidden'],
    'xcode_settings': {
      'CLANG_CXX_LIBRARY': 'libc++',
      'GCC_SYMBOLS_PRIVATE_EXTERN': 'YES',
    },
    'msvs_settings': {'VCCLCompilerTool': {'AdditionalOptions': ['/std:c++17', '/utf-8']}},
    # node-gyp reads Node's common.gypi after this file, and its settings for
    # every target (C++ exceptions and RTTI off, GNU C++17, macOS 10.15, under
    # MSVC no /EHsc and _HAS_EXCEPTIONS=0) replace those of this file's
    # target_defaults; a configuration's settings replace a target's, so the
    # module's own are set for each configuration node-gyp builds. macOS: at
    # least 11.0 on arm64 and 10.15 on x64 (what Node.js 20 and Electron run
    # on); RTTI on, else clang gives each bundle its own weak copies of
    # libc++'s exceptions' type_info, exported and bound in the host.
    'defines!': ['_HAS_EXCEPTIONS=0'],
    'configurations': {
      'Release': {
        'xcode_settings': {
          'GCC_ENABLE_CPP_EXCEPTIONS': 'YES',
          'GCC_ENABLE_CPP_RTTI': 'YES',
          'CLANG_CXX_LANGUAGE_STANDARD': 'c++17',
        },
        # MSVC: /EHsc.
        'msvs_settings': {'VCCLCompilerTool': {'ExceptionHandling': 1}},
        'conditions': [
          ['OS=="mac" and target_arch=="arm64"', {'xcode_settings': {'MACOSX_DEPLOYMENT_TARGET': '11.0'}}],
          ['OS=="mac" and target_arch!="arm64"', {'xcode_settings': {'MACOSX_DEPLOYMENT_TARGET': '10.15'}}],
        ],
      },
      'Debug': {
        'xcode_settings': {
          'GCC_ENABLE_CPP_EXCEPTIONS': 'YES',
          'GCC_ENABLE_CPP_RTTI': 'YES',
          'CLANG_CXX_LANGUAGE_STANDARD': 'c++17',
        },
        'msvs_settings': {'VCCLCompilerTool': {'ExceptionHandling': 1}},
        'conditions': [
          ['OS=="mac" and target_arch=="arm64"', {'xcode_settings': {'MACOSX_DEPLOYMENT_TARGET': '11.0'}}],
          ['OS=="mac" and target_arch!="arm64"', {'xcode_settings': {'MACOSX_DEPLOYMENT_TARGET': '10.15'}}],
        ],
      },
    },
    # Each module's state (the backend, its thread, the simulated desktop) is
    # the process's, shared by every environment that loads it: once loaded, a
    # module stays loaded when the last worker that had it ends.
    'conditions': [
      ['OS=="linux"', {'ldflags': ['-Wl,-z,nodelete']}],
      # macOS, linked strictly: in place of node-gyp's -undefined
      # dynamic_lookup, only Node-API's functions may be left to the host
      # (src/mac/host-symbols.js), and every other symbol must bind to a named
      # library. scripts/cross/darwin.js builds the prebuilds from these same
      # settings.
      ['OS=="mac"', {
        'xcode_settings': {
          'WARNING_CFLAGS': ['-Wall', '-Wextra', '-Wunguarded-availability'],
          # common.gypi's; an unused parameter is worth a warning here.
          'WARNING_CFLAGS!': ['-Wno-unused-parameter'],
          'OTHER_LDFLAGS': ['-Wl,-undefined,error', '<!@(node src/mac/host-symbols.js "<(node_root_dir)")'],
        },
        'target_conditions': [
          ['_type=="loadable_module"', {
            'xcode_settings': {'OTHER_LDFLAGS!': ['-undefined dynamic_lookup']},
          }],
        ],
      }],
    ],
  },
  'variables': {
    # The Windows backend and its platform layer over Win32.
    'windows_sources': [
      'src/windows/backend.cc',
      'src/windows/win32.cc',
    ],
    'windows_libraries': ['-luser32', '-lkernel32', '-lole32', '-loleaut32', '-luuid'],
    'simulated_sources': [
      'src/simulated/desktop.cc',
      'src/simulated/observer.cc',
      'src/simulated/platform.cc',
      'src/simulated/run_loop.cc',
      'src/simulated/scene.cc',
      'src/simulated/state.cc',
      'src/simulated/strings.cc',
    ],
    # 1 on Linux when pkg-config finds gio-2.0 (GDBus, over which AT-SPI is
    # spoken); the script says in one line on stderr which backend is built.
    'atspi_backend%': '<!(node src/linux/detect.js)',
    # 1 when pkg-config also finds xcb, xcb-res and xcb-xfixes: the backend
    # then answers for applications that AT-SPI does not see from the X server.
    'x11_fallbacks%': '<!(node src/linux/detect.js xcb)',
    # 1 when pkg-config also finds wayland-client and wayland-scanner: the
    # backend then asks a Wayland compositor (libwayland-client is loaded
    # when needed, wayland_library.cc).
    'wayland_compositor%': '<!(node src/linux/detect.js wayland)',
    # 1 when pkg-config also finds xcb-xtest: with the X11 fallbacks, the
    # write's paste fallback (libxcb-xtest is loaded when needed, paste.cc).
    'x11_paste%': '<!(node src/linux/detect.js xtest)',
  },
  'targets': [
    {
      'target_name': 'selection',
      'sources': ['src/selection.cc', 'src/shared_call.cc', 'src/notifications.cc', 'src/runtime_exception.cc'],
      'conditions': [
        ['OS=="mac"', {
          'sources': ['src/mac/backend.cc', 'src/mac/observer.cc', 'src/mac/platform.mm', 'src/mac/read.cc', 'src/mac/write.cc'],
          'link_settings': {
            'libraries': [
              '-framework ApplicationServices',
              '-framework AppKit',
              '-framework Foundation',
              '-framework CoreFoundation',
              '-framework IOKit',
            ],
          },
        }],
        # The Linux backend runs every call on a thread of its own.
        ['OS=="linux" and atspi_backend==1', {
          'sources': [
            'src/linux/addresses.cc',
            'src/linux/around.cc',
            'src/linux/ask_ahead.cc',
            'src/linux/backend.cc',
            'src/linux/bus.cc',
            'src/linux/connections.cc',
            'src/linux/edit.cc',
            'src/linux/front.cc',
            'src/linux/messages.cc',
            'src/linux/notifications.cc',
            'src/linux/process.cc',
            'src/linux/requests.cc',
            'src/linux/route.cc',
            'src/linux/sandbox.cc',
            'src/linux/text.cc',
            'src/linux/thread.cc',
          ],
          'defines': ['SELECTION_BACKEND_THREAD'],
          # Requests go over libdbus-1, events over GIO's GDBus.
          'cflags': ['<!@(pkg-config --cflags gio-2.0 dbus-1)'],
          'libraries': ['<!@(pkg-config --libs gio-2.0 dbus-1)'],
          'conditions': [
            ['x11_fallbacks==1', {
              'sources': ['src/linux/x11.cc'],
              'defines': ['SELECTION_X11'],
              'cflags': ['<!@(pkg-config --cflags xcb xcb-res xcb-xfixes)'],
              # libxcb-res and libxcb-xfixes are loaded when needed (x11.cc):
              # the prebuild needs no more than GLib/GIO and libxcb.
              'libraries': ['<!@(pkg-config --libs xcb)', '-ldl'],
              'conditions': [
                ['x11_paste==1', {
                  'sources': ['src/linux/paste.cc'],
                  'defines': ['SELECTION_PASTE'],
                  'cflags': ['<!@(pkg-config --cflags xcb-xtest)'],
                }],
              ],
            }],
            # The protocols' code is made by wayland-scanner as gyp reads this
            # (src/linux/protocols/scan.js); libwayland-client is not linked.
            ['wayland_compositor==1', {
              'sources': [
                'src/linux/compositor.cc',
                'src/linux/kwin.cc',
                'src/linux/sway.cc',
                'src/linux/wayland.cc',
                'src/linux/wayland_library.cc',
              ],
              'defines': ['SELECTION_WAYLAND'],
              'include_dirs': ['<!(node src/linux/protocols/scan.js)'],
              'cflags': ['<!@(pkg-config --cflags wayland-client)'],
              'libraries': ['-ldl'],
            }],
          ],
        }],
        ['OS=="win"', {
          'sources': ['<@(windows_sources)'],
          'libraries': ['<@(windows_libraries)'],
          'defines': ['WIN32_LEAN_AND_MEAN', 'NOMINMAX', 'UNICODE', '_UNICODE'],
        }],
        ['OS!="mac" and OS!="win" and not (OS=="linux" and atspi_backend==1)', {
          'sources': ['src/mac/backend.cc', 'src/mac/observer.cc', 'src/mac/read.cc', 'src/mac/write.cc', '<@(simulated_sources)'],
        }],
      ],
    },
    {
      # watch.node: a script's subscription to a selection module's
      # notifications of change.
      'target_name': 'watch',
      'sources': ['src/watch.cc'],
      'conditions': [
        ['OS!="mac" and OS!="win"', {
          'libraries': ['-ldl'],
        }],
      ],
    },
    {
      'target_name': 'desktop',
      'sources': ['src/simulated/control.cc'],
      'conditions': [
        ['OS=="mac" or OS=="win" or (OS=="linux" and atspi_backend==1)', {
          'defines': ['SIMULATED_MODULE_FILE="selection_simulated.node"'],
        }, {
          'defines': ['SIMULATED_MODULE_FILE="selection.node"'],
        }],
        ['OS!="mac" and OS!="win"', {
          'libraries': ['-ldl'],
        }],
      ],
    },
  ],
  'conditions': [
    # Where the module reads the real desktop, the simulated build of the same
    # module sits beside it for tests.
    ['OS=="mac" or OS=="win" or (OS=="linux" and atspi_backend==1)', {
      'targets': [{
        'target_name': 'selection_simulated',
        'sources': ['src/selection.cc', 'src/shared_call.cc', 'src/notifications.cc', 'src/mac/backend.cc',
                    'src/mac/observer.cc', 'src/mac/read.cc', 'src/mac/write.cc', 'src/runtime_exception.cc',
                    '<@(simulated_sources)'],
      }],
    }],
  ],
}
