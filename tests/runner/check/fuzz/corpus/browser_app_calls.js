d = 0; // browser test with facts
app.step('log in', () => {
  app.fill({ label: 'User' }, params.user);
  app.click(['#go', { text: 'Go', css: 'button' }], { button: 'Left' });
  app.expectImage({ image: 'logo.png' }, ['logo.png', 'gone.png']);
  app.upload('#file', ['a.txt']);
  app.waitFor({ window: 'Pay' });
  params['pass']; params?.nope;
});
